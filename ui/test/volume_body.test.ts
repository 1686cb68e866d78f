import assert from "node:assert/strict";
import { test } from "node:test";
import { halfToFloat, type VolumeBody, VolumeBodyReader } from "../src/imaging/volume_body";

// The body given to a reader in pieces cut at `cuts` (byte offsets, ascending).
function readPieces(buffer: ArrayBuffer, cuts: number[] = []): VolumeBody {
  const reader = new VolumeBodyReader();
  const bytes = new Uint8Array(buffer);
  [0, ...cuts].forEach((from, i) => reader.push(bytes.subarray(from, cuts[i] ?? bytes.length)));
  return reader.finish();
}

test("half floats decode as IEEE 754 binary16", () => {
  const cases: [number, number][] = [
    [0x0000, 0], [0x3c00, 1], [0xc000, -2], [0x7bff, 65504], [0x0001, 2 ** -24],
    [0x5640, 100], [0xe3d0, -1000], [0x7c00, Infinity], [0xfc00, -Infinity],
  ];
  for (const [bits, value] of cases) assert.equal(halfToFloat(bits), value, bits.toString(16));
  assert.ok(Number.isNaN(halfToFloat(0x7e00)));
});

// A body of w × h × d voxels with the given half floats, its geometry left at zero.
function volumeBody(w: number, h: number, d: number, bits: number[]): { buffer: ArrayBuffer; view: DataView } {
  const buffer = new ArrayBuffer(160 + 2 * w * h * d);
  const view = new DataView(buffer);
  [..."LVV1"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, w, true);
  view.setUint32(8, h, true);
  view.setUint32(12, d, true);
  bits.forEach((b, i) => view.setUint16(160 + 2 * i, b, true));
  return { buffer, view };
}

test("reads the geometry and the voxels of a volume body", () => {
  const [w, h, d] = [2, 1, 2];
  const { buffer, view } = volumeBody(w, h, d, [0x3c00, 0xc000, 0x5640, 0xe3d0]);
  view.setFloat32(16, -1000, true);
  view.setFloat32(20, 100, true);
  [0.9, 0.7, 2.5, -10, -20, 30, 1, 0, 0, 0, 1, 0, 0, 0, 1].forEach((v, i) => view.setFloat64(24 + 8 * i, v, true));
  const volume = readPieces(buffer);
  assert.deepEqual([volume.width, volume.height, volume.depth], [w, h, d]);
  assert.deepEqual(volume.spacing, [0.9, 0.7, 2.5]);
  assert.deepEqual(volume.origin, [-10, -20, 30]);
  assert.deepEqual(volume.normal, [0, 0, 1]);
  assert.deepEqual(Array.from(volume.voxels), [1, -2, 100, -1000]);
  assert.throws(() => readPieces(buffer.slice(0, 165)), /too short/);
  assert.throws(() => readPieces(buffer.slice(0, 100)), /too short/);
  const wrong = buffer.slice(0);
  new DataView(wrong).setUint8(3, "2".charCodeAt(0));
  assert.throws(() => readPieces(wrong), /volume form/);
});

// The body arrives in pieces of any size: a piece may end inside the header or between
// the two bytes of a half float, and may start at an odd offset of its buffer.
test("reads the same voxels from a body cut anywhere", () => {
  const bits = [0x3c00, 0xc000, 0x5640, 0xe3d0, 0x0001, 0x7bff, 0x3555, 0xbc01, 0x4248, 0x0000, 0x8000, 0x6400];
  const { buffer } = volumeBody(3, 2, 2, bits);
  const expected = bits.map(halfToFloat);
  for (let first = 1; first < buffer.byteLength; ++first) {
    for (let second = first; second <= buffer.byteLength; ++second) {
      assert.deepEqual(Array.from(readPieces(buffer, [first, second]).voxels), expected, `cut at ${first} and ${second}`);
    }
  }
});
