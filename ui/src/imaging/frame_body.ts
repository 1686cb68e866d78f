// Reads the `/frame` body: a 64-byte "LVF1" header, then the samples as stored.

export type SampleKind = 0 | 1 | 2 | 3 | 4;
export const SampleKinds = { U8: 0, U16: 1, I16: 2, Rgb8: 3, F32: 4 } as const;

export interface FrameBody {
  width: number;
  height: number;
  kind: SampleKind;
  monochrome1: boolean;
  rescaleSlope: number;
  rescaleIntercept: number;
  windowCenter: number; // NaN when the file has none
  windowWidth: number;
  minValue: number;
  maxValue: number;
  samples: Uint8Array | Uint16Array | Int16Array | Float32Array;
}

const BYTES_PER_SAMPLE = [1, 2, 2, 3, 4];
export const FRAME_HEADER_BYTES = 64;

export function readFrameBody(buffer: ArrayBuffer): FrameBody {
  if (buffer.byteLength < FRAME_HEADER_BYTES) throw new Error("The frame is too short.");
  const view = new DataView(buffer);
  const magic = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
  if (magic !== "LVF1") throw new Error("The frame is not in the program's frame form.");
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  const kind = view.getUint8(12);
  if (kind > 4) throw new Error("The frame has an unknown sample kind.");
  const n = width * height;
  const needed = FRAME_HEADER_BYTES + n * BYTES_PER_SAMPLE[kind];
  if (buffer.byteLength < needed) throw new Error("The frame is too short.");
  // Samples are copied out so that 16- and 32-bit views start aligned.
  const bytes = buffer.slice(FRAME_HEADER_BYTES, needed);
  const samples =
    kind === 0 || kind === 3 ? new Uint8Array(bytes)
    : kind === 1 ? new Uint16Array(bytes)
    : kind === 2 ? new Int16Array(bytes)
    : new Float32Array(bytes);
  return {
    width,
    height,
    kind: kind as SampleKind,
    monochrome1: view.getUint8(13) === 1,
    rescaleSlope: view.getFloat64(16, true),
    rescaleIntercept: view.getFloat64(24, true),
    windowCenter: view.getFloat64(32, true),
    windowWidth: view.getFloat64(40, true),
    minValue: view.getFloat32(48, true),
    maxValue: view.getFloat32(52, true),
    samples,
  };
}

// The modality value of the stored sample at (x, y): stored × slope + intercept (the red
// byte, unscaled, for RGB).
export function modalityValueAt(frame: FrameBody, x: number, y: number): number {
  const index = x + y * frame.width;
  if (frame.kind === SampleKinds.Rgb8) return frame.samples[index * 3];
  return frame.samples[index] * frame.rescaleSlope + frame.rescaleIntercept;
}
