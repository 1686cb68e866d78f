import assert from "node:assert/strict";
import { test } from "node:test";
import { labelOutline } from "../src/features/segmentation/outline";

// Rows of digits as a label image, and back.
const image = (rows: string[]) => ({ rows: rows.length, columns: rows[0].length, labels: Uint8Array.from(rows.join(""), Number) });
const text = (out: { columns: number; labels: Uint8Array }) => [...out.labels].join("").match(new RegExp(`.{${out.columns}}`, "g"));

test("an outline keeps a label's edge pixels, each label on its own", () => {
  const labels = image(["000000", "011110", "011110", "011220", "011220", "000000"]);
  assert.deepEqual(text(labelOutline(labels, 1)), ["000000", "011110", "010110", "011220", "011220", "000000"]);
  // Two pixels wide, a small organ is all edge.
  assert.deepEqual(text(labelOutline(labels, 2)), text(labels));
  // An organ that reaches the image's edge is closed there.
  assert.deepEqual(text(labelOutline(image(["111", "111", "111"]), 1)), ["111", "101", "111"]);
});
