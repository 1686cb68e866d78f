import assert from "node:assert/strict";
import { test } from "node:test";
import { halfToFloat, readVolumeBody } from "../src/imaging/volume_body";

test("half floats decode as IEEE 754 binary16", () => {
  const cases: [number, number][] = [
    [0x0000, 0], [0x3c00, 1], [0xc000, -2], [0x7bff, 65504], [0x0001, 2 ** -24],
    [0x5640, 100], [0xe3d0, -1000], [0x7c00, Infinity], [0xfc00, -Infinity],
  ];
  for (const [bits, value] of cases) assert.equal(halfToFloat(bits), value, bits.toString(16));
  assert.ok(Number.isNaN(halfToFloat(0x7e00)));
});

test("reads the geometry and the voxels of a volume body", () => {
  const [w, h, d] = [2, 1, 2];
  const buffer = new ArrayBuffer(160 + 2 * w * h * d);
  const view = new DataView(buffer);
  [..."LVV1"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, w, true);
  view.setUint32(8, h, true);
  view.setUint32(12, d, true);
  view.setFloat32(16, -1000, true);
  view.setFloat32(20, 100, true);
  [0.9, 0.7, 2.5, -10, -20, 30, 1, 0, 0, 0, 1, 0, 0, 0, 1].forEach((v, i) => view.setFloat64(24 + 8 * i, v, true));
  [0x3c00, 0xc000, 0x5640, 0xe3d0].forEach((bits, i) => view.setUint16(160 + 2 * i, bits, true));
  const volume = readVolumeBody(buffer);
  assert.deepEqual([volume.width, volume.height, volume.depth], [w, h, d]);
  assert.deepEqual(volume.spacing, [0.9, 0.7, 2.5]);
  assert.deepEqual(volume.origin, [-10, -20, 30]);
  assert.deepEqual(volume.normal, [0, 0, 1]);
  assert.deepEqual(Array.from(volume.voxels), [1, -2, 100, -1000]);
  assert.throws(() => readVolumeBody(buffer.slice(0, 165)), /too short/);
});
