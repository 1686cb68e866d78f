import assert from "node:assert/strict";
import { test } from "node:test";
import { type CanvasPlace, type ImageGeometry, paintLabels } from "../src/features/viewer/label_sampling";
import type { LabelImage } from "../src/services/label_display";

// Three axial images of 4 x 4 pixels of 2 mm (rows) x 1 mm (columns), 3 mm apart; image
// k carries label k + 1 at pixel (row k, column k) and label 9 at (row 3, column 0).
const images: ImageGeometry[] = [0, 1, 2].map((k) => ({ position: [10, 20, 3 * k], orientation: [1, 0, 0, 0, 1, 0], spacing: [2, 1], rows: 4, columns: 4 }));
const labels: LabelImage[] = [0, 1, 2].map((k) => {
  const bytes = new Uint8Array(16);
  bytes[k * 4 + k] = k + 1;
  bytes[12] = 9;
  return { rows: 4, columns: 4, labels: bytes };
});
const colours: Record<number, [number, number, number]> = { 1: [255, 0, 0], 2: [0, 255, 0], 3: [0, 0, 255] };
// Each label's own opacity: label 1 stronger than the others.
const alphas: Record<number, number> = { 1: 200, 2: 128, 3: 128 };

function paint(width: number, height: number, place: CanvasPlace, shown: number | null) {
  const rgba = new Uint8ClampedArray(4 * width * height);
  const painted = paintLabels({ width, height, rgba }, place, images, shown, (k) => labels[k], (l) => colours[l] ?? null, (l) => alphas[l] ?? 0);
  const at = (x: number, y: number) => Array.from(rgba.slice(4 * (y * width + x), 4 * (y * width + x) + 4));
  return { painted, at };
}

test("on a stack each canvas pixel takes the label of the image pixel it shows", () => {
  // One canvas pixel a quarter of a column and a quarter of a row: image pixel (r, c)
  // covers canvas x 4c .. 4c+3 and y 4r .. 4r+3.
  const place: CanvasPlace = { origin: [10 - 0.5, 20 - 1, 3], across: [0.25, 0, 0], down: [0, 0.5, 0] };
  const { painted, at } = paint(16, 16, place, 1);
  assert.deepEqual(at(4, 4), [0, 255, 0, 128]); // image 1's (1, 1)
  assert.deepEqual(at(0, 0), [0, 0, 0, 0]); // image 0's label is not shown on image 1
  assert.deepEqual(at(0, 12), [0, 0, 0, 0]); // label 9 has no colour: hidden
  assert.equal(painted, 16); // the 4 x 4 canvas pixels of pixel (1, 1)
});

test("on a plane each canvas pixel takes the label of the nearest image", () => {
  // A coronal canvas through row 1 (y = 22): across is x, down goes from z = 6 to 0.
  const place: CanvasPlace = { origin: [9.5, 22, 7.5], across: [1, 0, 0], down: [0, 0, -1] };
  const { at } = paint(4, 10, place, null);
  // Canvas pixel (x, y) lies at x = 10 + x, z = 7 - y; image k takes z within 1.5 mm of 3k.
  assert.deepEqual(at(1, 3), [0, 255, 0, 128]); // z 4: image 1, column 1
  assert.deepEqual(at(1, 5), [0, 255, 0, 128]); // z 2: image 1 still
  assert.deepEqual(at(1, 6), [0, 0, 0, 0]); // z 1: image 0, whose (1, 1) is background
  // Through row 0 image 0 shows its label at column 0 from z 1 down to -1, and no
  // image lies more than half a step below it.
  const first = paint(4, 10, { ...place, origin: [9.5, 20, 7.5] }, null);
  assert.deepEqual([6, 7, 8, 9].map((y) => first.at(0, y)[0]), [255, 255, 255, 0]);
  assert.deepEqual(first.at(0, 6), [255, 0, 0, 200]); // label 1 at its own opacity
  assert.deepEqual(first.at(1, 7), [0, 0, 0, 0]);
});

test("images without their geometry paint nothing", () => {
  const rgba = new Uint8ClampedArray(16);
  const flat = images.map((g) => ({ ...g, spacing: [] }));
  assert.equal(paintLabels({ width: 2, height: 2, rgba }, { origin: [10, 20, 0], across: [1, 0, 0], down: [0, 1, 0] }, flat, 0, (k) => labels[k], () => [1, 2, 3], () => 255), 0);
});
