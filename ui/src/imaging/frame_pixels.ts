// Turns a frame body into what the viewport draws: modality values for grey frames (so
// that windows are in the modality's units), the RGB bytes for colour ones.
import { type FrameBody, SampleKinds } from "./frame_body";

export interface DisplayPixels {
  values: Float32Array | Uint8Array;
  color: boolean;
  min: number;
  max: number;
}

export function toDisplayPixels(frame: FrameBody): DisplayPixels {
  if (frame.kind === SampleKinds.Rgb8) {
    return { values: frame.samples as Uint8Array, color: true, min: 0, max: 255 };
  }
  const n = frame.width * frame.height;
  const values = new Float32Array(n);
  const slope = Math.fround(frame.rescaleSlope);
  const intercept = Math.fround(frame.rescaleIntercept);
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < n; ++i) {
    const v = Math.fround(frame.samples[i] * slope + intercept);
    values[i] = v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (!Number.isFinite(min)) min = max = 0;
  return { values, color: false, min, max };
}

// The window a frame opens with: its file's first window, else its whole value range.
export function defaultWindow(frame: FrameBody, pixels: DisplayPixels): { center: number; width: number } {
  if (Number.isFinite(frame.windowCenter) && Number.isFinite(frame.windowWidth) && frame.windowWidth >= 1) {
    return { center: frame.windowCenter, width: frame.windowWidth };
  }
  return { center: (pixels.min + pixels.max) / 2, width: Math.max(pixels.max - pixels.min, 1) };
}
