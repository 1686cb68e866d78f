// The names of the X-ray anatomy service's channels (channel 0 is the background), and
// how the overlay route's body and the result's grid relate to the image.
import type { BrevixGeometry } from "../../contract/records";

const KEYS = [
  "background", "skull", "scapulae", "clavicles", "humeri", "phalanges", "metacarpals", "carpals",
  "radii", "ulnae", "tibiae", "femurs", "patellae", "fibulae", "metatarsals", "tarsals", "toes",
  ...Array.from({ length: 12 }, (_, i) => `rib_${i + 1}`),
  "sternum",
  ...Array.from({ length: 7 }, (_, i) => `vertebra_c${i + 1}`),
  ...Array.from({ length: 12 }, (_, i) => `vertebra_t${i + 1}`),
  ...Array.from({ length: 5 }, (_, i) => `vertebra_l${i + 1}`),
  "hips", "sacrum", "kidneys", "liver", "spleen", "lungs", "heart",
];

// "Rib 3", "T12 vertebra", "Lungs"; "Channel 70" for a number the table lacks.
export function channelLabel(channel: number): string {
  const key = KEYS[channel];
  if (!key || channel === 0) return `Channel ${channel}`;
  const rib = /^rib_(\d+)$/.exec(key);
  if (rib) return `Rib ${rib[1]}`;
  const vertebra = /^vertebra_([ctl])(\d+)$/.exec(key);
  if (vertebra) return `${vertebra[1].toUpperCase()}${vertebra[2]} vertebra`;
  return key[0].toUpperCase() + key.slice(1);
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
