import assert from "node:assert/strict";
import { test } from "node:test";
import { channelLabel, gridToImage } from "../src/features/brevix/brevix_channels";

test("channel names follow the service's order", () => {
  const cases: [number, string][] = [
    [1, "Skull"], [17, "Rib 1"], [28, "Rib 12"], [29, "Sternum"], [30, "C1 vertebra"],
    [48, "T12 vertebra"], [53, "L5 vertebra"], [55, "Sacrum"], [59, "Lungs"], [60, "Heart"],
    [0, "Channel 0"], [61, "Channel 61"],
  ];
  for (const [channel, label] of cases) assert.equal(channelLabel(channel), label);
});

test("grid points land on the image through the padding", () => {
  // 200 rows of 300 columns: a square of 300 with 50 empty rows above.
  const geometry = { rows: 200, columns: 300, side: 300, padLeft: 0, padTop: 50 };
  assert.deepEqual(gridToImage(geometry, 0, 0), [0, -50]);
  assert.deepEqual(gridToImage(geometry, 256, 128), [300, 100]);
});
