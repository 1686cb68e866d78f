import assert from "node:assert/strict";
import { test } from "node:test";
import { nearestImage, planeSlice, sliceSpacing } from "../src/features/viewer/plane_slices";

// 4 x 6 x 10 voxels of 1 x 2 x 2.5 mm, axes along the patient's x, y, z.
const volume = { dimensions: [4, 6, 10], direction: [1, 0, 0, 0, 1, 0, 0, 0, 1], spacing: [1, 2, 2.5], origin: [-2, -6, 0] };
const up: [number, number, number] = [0, 0, 22.5];
const down: [number, number, number] = [0, 0, -22.5];

test("a plane's slice number keeps to the volume, whichever way the camera looks", () => {
  // focal point, view normal, stack run: slices, index, step
  const cases: [number[], number[], number[] | null, number, number, number][] = [
    [[0, 0, 7.5], [0, 0, -1], up, 10, 3, -1],   // axial as opened: the camera looks up
    [[0, 0, 7.5], [0, 0, 1], up, 10, 3, 1],     // flipped: the same slice, the same number
    [[0, 0, 7.5], [0, 0, -1], down, 10, 6, 1],  // a stack from the top counts from the top
    [[0, 0, 7.5], [0, 0, 1], down, 10, 6, -1],
    [[0, 0, 7.5], [0, 0, 1], null, 10, 3, 1],
    [[0, 0, 99], [0, 0, 1], up, 10, 9, 1],      // outside the volume: its last slice
    [[0, -2, 0], [0, 1, 0], up, 6, 2, 1],       // coronal: along the columns, the stack aside
    [[0, -2, 0], [0, -1, 0], down, 6, 2, -1],
    [[1, 0, 0], [-0.9, 0.3, 0.3], up, 4, 3, -1], // oblique: the nearest axis
  ];
  for (const [focal, normal, run, slices, index, step] of cases) {
    assert.deepEqual(planeSlice(volume, focal, normal, run), { numberOfSlices: slices, imageIndex: index, step }, JSON.stringify([focal, normal, run]));
  }
});

test("a view opens on the stack's image nearest a point, a volume's plane a slice's spacing a step", () => {
  const positions = [0, 2.5, 5, 7.5].map((z) => [-64, -64, z]);
  // point, the stack's normal: the image
  const cases: [number[], number[], number][] = [
    [[0, 0, 3.6], [0, 0, 1], 1],
    [[9, 9, 3.8], [0, 0, 1], 2],      // in-plane offsets do not count
    [[0, 0, -40], [0, 0, 1], 0],      // below the stack: its first image
    [[0, 0, 6], [0, 0, -1], 2],       // the normal's sign does not count
  ];
  for (const [point, normal, index] of cases) assert.equal(nearestImage(positions, normal, point), index, JSON.stringify(point));
  assert.deepEqual([[0, 0, -1], [0, 1, 0], [-1, 0, 0]].map((n) => sliceSpacing(volume, n)), [2.5, 2, 1]);
});
