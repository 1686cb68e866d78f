import assert from "node:assert/strict";
import { test } from "node:test";
import { readMeshReply, readOverlayReply } from "../src/features/segmentation/anatomy_route";

// The mesh reply of `meshes`, laid out byte by byte as the route writes it.
function meshReply(meshes: { label: number; rgb: number[]; positions: number[]; normals: number[]; indices: number[] }[]): ArrayBuffer {
  const size = 4 + meshes.reduce((n, m) => n + 12 + 4 * (m.positions.length + m.normals.length + m.indices.length), 0);
  const view = new DataView(new ArrayBuffer(size));
  view.setUint32(0, meshes.length, true);
  let at = 4;
  for (const m of meshes) {
    view.setUint8(at, m.label);
    m.rgb.forEach((v, i) => view.setUint8(at + 1 + i, v));
    view.setUint32(at + 4, m.positions.length / 3, true);
    view.setUint32(at + 8, m.indices.length, true);
    at += 12;
    for (const v of [...m.positions, ...m.normals]) (view.setFloat32(at, v, true), (at += 4));
    for (const v of m.indices) (view.setUint32(at, v, true), (at += 4));
  }
  return view.buffer;
}

const tetra = {
  positions: [0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10.5],
  normals: [-0.577, -0.577, -0.577, 1, 0, 0, 0, 1, 0, 0, 0, 1],
  indices: [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3],
};

test("the mesh reply gives each mesh its label, colour, vertices and triangles, in order", () => {
  const meshes = readMeshReply(meshReply([{ label: 5, rgb: [255, 0, 0], ...tetra }, { label: 5, rgb: [0, 255, 0], ...tetra }]));
  assert.equal(meshes.length, 2);
  assert.deepEqual(meshes.map((m) => [m.label, m.colour]), [[5, [255, 0, 0]], [5, [0, 255, 0]]]);
  assert.deepEqual(Array.from(meshes[1].positions), tetra.positions);
  assert.deepEqual(Array.from(meshes[1].normals), tetra.normals.map((v) => Math.fround(v)));
  assert.deepEqual(Array.from(meshes[0].indices), tetra.indices);
  assert.deepEqual(readMeshReply(meshReply([])), []);
});

test("a mesh reply cut short or naming a vertex it lacks is refused", () => {
  const whole = meshReply([{ label: 1, rgb: [1, 2, 3], ...tetra }]);
  assert.throws(() => readMeshReply(whole.slice(0, whole.byteLength - 1)), /cut short/);
  assert.throws(() => readMeshReply(whole.slice(0, 2)), /cut short/);
  assert.throws(() => readMeshReply(meshReply([{ label: 1, rgb: [1, 2, 3], ...tetra, indices: [0, 1, 4] }])), /vertex/);
});

test("the overlay reply is the image's label bytes, or none for its 8 zero bytes", () => {
  assert.equal(readOverlayReply(new ArrayBuffer(8)), null);
  const view = new DataView(new ArrayBuffer(8 + 6));
  view.setUint32(0, 2, true);
  view.setUint32(4, 3, true);
  [0, 1, 1, 0, 0, 2].forEach((v, i) => view.setUint8(8 + i, v));
  const image = readOverlayReply(view.buffer)!;
  assert.deepEqual([image.rows, image.columns, Array.from(image.labels)], [2, 3, [0, 1, 1, 0, 0, 2]]);
  assert.throws(() => readOverlayReply(view.buffer.slice(0, 12)), /too short/);
});
