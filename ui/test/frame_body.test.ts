import assert from "node:assert/strict";
import { test } from "node:test";
import { modalityValueAt, readFrameBody } from "../src/imaging/frame_body";
import { defaultWindow, toDisplayPixels } from "../src/imaging/frame_pixels";

// A body as the back end writes it: the 64-byte header, then the samples.
function frameBody(kind: number, width: number, height: number, samples: ArrayBufferView,
                   { slope = 1, intercept = 0, center = NaN, width: ww = NaN, mono1 = 0 } = {}): ArrayBuffer {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const buffer = new ArrayBuffer(64 + bytes.length);
  const view = new DataView(buffer);
  [..."LVF1"].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, width, true);
  view.setUint32(8, height, true);
  view.setUint8(12, kind);
  view.setUint8(13, mono1);
  view.setFloat64(16, slope, true);
  view.setFloat64(24, intercept, true);
  view.setFloat64(32, center, true);
  view.setFloat64(40, ww, true);
  new Uint8Array(buffer, 64).set(bytes);
  return buffer;
}

test("reads each sample kind and the modality value of a pixel", () => {
  const cases: [number, ArrayBufferView, number][] = [
    [0, new Uint8Array([1, 2, 3, 250]), 250 * 2 - 5],
    [1, new Uint16Array([1, 2, 3, 4000]), 4000 * 2 - 5],
    [2, new Int16Array([1, 2, 3, -1000]), -1000 * 2 - 5],
    [4, new Float32Array([1, 2, 3, 0.5]), 0.5 * 2 - 5],
  ];
  for (const [kind, samples, expected] of cases) {
    const frame = readFrameBody(frameBody(kind, 2, 2, samples, { slope: 2, intercept: -5 }));
    assert.equal(frame.kind, kind);
    assert.equal(modalityValueAt(frame, 1, 1), expected, "kind " + kind);
  }
  const rgb = readFrameBody(frameBody(3, 2, 1, new Uint8Array([10, 20, 30, 40, 50, 60])));
  assert.equal(modalityValueAt(rgb, 1, 0), 40);
});

test("refuses a body that is short, foreign or of an unknown kind", () => {
  assert.throws(() => readFrameBody(new ArrayBuffer(10)), /too short/);
  const foreign = frameBody(1, 1, 1, new Uint16Array([1]));
  new DataView(foreign).setUint8(0, 0x58);
  assert.throws(() => readFrameBody(foreign), /frame form/);
  assert.throws(() => readFrameBody(frameBody(9, 1, 1, new Uint8Array([1]))), /sample kind/);
  assert.throws(() => readFrameBody(frameBody(1, 4, 4, new Uint16Array([1, 2]))), /too short/);
});

test("display values are rescaled; the window is the file's, else the value range", () => {
  const body = frameBody(2, 2, 1, new Int16Array([0, 2000]), { intercept: -1024 });
  const frame = readFrameBody(body);
  const pixels = toDisplayPixels(frame);
  assert.deepEqual(Array.from(pixels.values), [-1024, 976]);
  assert.deepEqual(defaultWindow(frame, pixels), { center: -24, width: 2000 });
  const withWindow = readFrameBody(frameBody(2, 2, 1, new Int16Array([0, 1]), { center: 40, width: 400 }));
  assert.deepEqual(defaultWindow(withWindow, toDisplayPixels(withWindow)), { center: 40, width: 400 });
  const flat = readFrameBody(frameBody(1, 1, 1, new Uint16Array([7])));
  assert.deepEqual(defaultWindow(flat, toDisplayPixels(flat)), { center: 7, width: 1 });
  assert.equal(readFrameBody(frameBody(1, 1, 1, new Uint16Array([7]), { mono1: 1 })).monochrome1, true);
});
