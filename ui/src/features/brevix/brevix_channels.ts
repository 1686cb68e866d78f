// The labels of the X-ray anatomy service's channels (channel 0 is the background), and
// how the overlay route's body and the result's grid relate to the image.
import { BREVIX_CHANNELS } from "../../contract/brevix_channels";
import type { BrevixGeometry } from "../../contract/records";

// "Rib 3", "T12 vertebra", "Lungs"; "Channel 70" for a number the table lacks.
export function channelLabel(channel: number): string {
  return BREVIX_CHANNELS.find((entry) => entry.channel === channel)?.label ?? `Channel ${channel}`;
}

// A point of the 256 × 256 grid on the image, in image pixels.
export function gridToImage(geometry: BrevixGeometry, x: number, y: number): [number, number] {
  const scale = geometry.side / 256;
  return [x * scale - geometry.padLeft, y * scale - geometry.padTop];
}

// The overlay route's body: N, then N × N pixels of RGBA.
export function readOverlayBody(body: ArrayBuffer): ImageData {
  const view = new DataView(body);
  if (body.byteLength < 4) throw new Error("The overlay is too short.");
  const size = view.getUint32(0, true);
  if (size === 0 || body.byteLength !== 4 + size * size * 4) throw new Error("The overlay is not of its stated size.");
  return new ImageData(new Uint8ClampedArray(body, 4), size, size);
}
