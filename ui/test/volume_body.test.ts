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
  assert.ok(volume.voxels instanceof Int16Array, "whole numbers within 16 bits");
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

// Whole numbers stay 16-bit integers; the first value that is none turns the voxels into
// floats, those before it kept exactly, wherever the body is cut.
test("keeps whole-number volumes as 16-bit integers and widens at the first other value", () => {
  const whole = [0x3c00, 0xc000, 0x5640, 0xe3d0, 0x77fe, 0xf7fe, 0x0000, 0x8000]; // 1 -2 100 -1000 32736 -32736 0 -0
  const bodyOf = (bits: number[], min: number, max: number) => {
    const { buffer, view } = volumeBody(bits.length, 1, 1, bits);
    view.setFloat32(16, min, true);
    view.setFloat32(20, max, true);
    return buffer;
  };
  const cases: { name: string; bits: number[]; min: number; max: number; int16: boolean }[] = [
    { name: "whole numbers", bits: whole, min: -32736, max: 32736, int16: true },
    { name: "a fraction last", bits: [...whole.slice(0, 7), 0x3800], min: -32736, max: 32736, int16: false },
    { name: "a fraction first", bits: [0x3555, ...whole.slice(1)], min: -32736, max: 32736, int16: false },
    { name: "32768, past 16 bits", bits: [...whole.slice(0, 7), 0x7800], min: -32736, max: 32767, int16: false },
    { name: "-32768, read as -32767 by the texture", bits: [0xf800, ...whole.slice(1)], min: -32768, max: 32736, int16: false },
    { name: "not a number", bits: [...whole.slice(0, 4), 0x7e00, ...whole.slice(5)], min: -32736, max: 32736, int16: false },
    { name: "an infinity", bits: [...whole.slice(0, 4), 0x7c00, ...whole.slice(5)], min: -32736, max: 32736, int16: false },
    { name: "a range past 16 bits in the header", bits: whole, min: -32736, max: 40000, int16: false },
  ];
  for (const { name, bits, min, max, int16 } of cases) {
    const buffer = bodyOf(bits, min, max);
    const expected = bits.map(halfToFloat);
    for (let cut = 1; cut < buffer.byteLength; ++cut) {
      const { voxels } = readPieces(buffer, [cut]);
      assert.equal(voxels instanceof Int16Array, int16, `${name}, cut at ${cut}`);
      assert.deepEqual(Array.from(voxels), expected.map((v) => (int16 && Object.is(v, -0) ? 0 : v)), `${name}, cut at ${cut}`);
    }
  }
});

// An exact form's body of these voxels, in the header's voxel form `form`.
function exactBody(form: number, voxels: Int16Array | Uint16Array | Float32Array, [w, h, d]: number[]): ArrayBuffer {
  const buffer = new ArrayBuffer(160 + voxels.byteLength);
  const view = new DataView(buffer);
  [..."LVV1"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, w, true);
  view.setUint32(8, h, true);
  view.setUint32(12, d, true);
  view.setUint32(144, form, true);
  new Uint8Array(buffer, 160).set(new Uint8Array(voxels.buffer));
  return buffer;
}

// The exact form's voxels are the body's bytes in the form its header names, cut anywhere.
test("reads the exact form's voxels as the header's form names them", () => {
  const cases: { form: number; Form: Int16ArrayConstructor | Uint16ArrayConstructor | Float32ArrayConstructor; values: number[] }[] = [
    { form: 1, Form: Int16Array, values: [-1024, 2049, 3071, -32767, 32767, 0] },
    { form: 2, Form: Uint16Array, values: [0, 40001, 65535, 1, 32769, 2] },
    { form: 3, Form: Float32Array, values: [70010, -10240, 1234567, 0.5, -0.25, 65505] },
  ];
  for (const { form, Form, values } of cases) {
    const buffer = exactBody(form, Form.from(values), [3, 2, 1]);
    for (let cut = 1; cut < buffer.byteLength; ++cut) {
      const read = readPieces(buffer, [cut]).voxels;
      assert.ok(read instanceof Form, `form ${form}, cut at ${cut}`);
      assert.deepEqual(Array.from(read), values, `form ${form}, cut at ${cut}`);
    }
    assert.throws(() => readPieces(buffer.slice(0, buffer.byteLength - 1)), /too short/);
  }
  const unknown = new ArrayBuffer(162);
  [..."LVV1"].forEach((c, i) => new DataView(unknown).setUint8(i, c.charCodeAt(0)));
  new DataView(unknown).setUint32(144, 9, true);
  assert.throws(() => readPieces(unknown), /unknown voxel form/);
});

// Each slice's range, found piece by piece, is the one a pass over the whole slice finds,
// NaN where the slice starts with NaN (as Cornerstone's pass keeps it).
test("finds each slice's value range as the exact form's voxels come, wherever the body is cut", () => {
  const cases: { form: number; Form: Int16ArrayConstructor | Float32ArrayConstructor; values: number[]; lows: number[]; highs: number[] }[] = [
    { form: 1, Form: Int16Array, values: [5, -3, 9, 7, 7, 7, -32767, 32767, 0], lows: [-3, 7, -32767], highs: [9, 7, 32767] },
    { form: 3, Form: Float32Array, values: [NaN, 2, -1, 0.5, NaN, -0.25, 3, 1, 2], lows: [NaN, -0.25, 1], highs: [NaN, 0.5, 3] },
  ];
  for (const { form, Form, values, lows, highs } of cases) {
    const buffer = exactBody(form, Form.from(values), [3, 1, 3]);
    for (let cut = 1; cut < buffer.byteLength; ++cut) {
      for (const cuts of [[cut], [cut, Math.min(cut + 5, buffer.byteLength)]]) {
        const ranges = readPieces(buffer, cuts).sliceRanges!;
        assert.deepEqual(Array.from(ranges.lows), lows, `form ${form}, cut at ${cuts}`);
        assert.deepEqual(Array.from(ranges.highs), highs, `form ${form}, cut at ${cuts}`);
      }
    }
  }
});
