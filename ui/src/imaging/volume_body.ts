// Reads the `/volume` body: a 160-byte "LVV1" header, then one half float per voxel.

export interface VolumeBody {
  width: number;
  height: number;
  depth: number;
  minValue: number;
  maxValue: number;
  spacing: [number, number, number];
  origin: [number, number, number];
  row: [number, number, number];
  column: [number, number, number];
  normal: [number, number, number];
  voxels: Float32Array; // modality values
}

export const VOLUME_HEADER_BYTES = 160;

// IEEE 754 binary16 to a number.
export function halfToFloat(bits: number): number {
  const sign = bits & 0x8000 ? -1 : 1;
  const exponent = (bits >> 10) & 0x1f;
  const fraction = bits & 0x3ff;
  if (exponent === 0) return sign * fraction * 2 ** -24;
  if (exponent === 31) return fraction ? NaN : sign * Infinity;
  return sign * (1 + fraction / 1024) * 2 ** (exponent - 15);
}

let halfTable: Float32Array | undefined;

export function readVolumeBody(buffer: ArrayBuffer): VolumeBody {
  if (buffer.byteLength < VOLUME_HEADER_BYTES) throw new Error("The volume is too short.");
  const view = new DataView(buffer);
  const magic = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
  if (magic !== "LVV1") throw new Error("The volume is not in the program's volume form.");
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  const depth = view.getUint32(12, true);
  const count = width * height * depth;
  if (buffer.byteLength < VOLUME_HEADER_BYTES + 2 * count) throw new Error("The volume is too short.");
  const f64 = (offset: number) => view.getFloat64(offset, true);
  const triple = (offset: number): [number, number, number] => [f64(offset), f64(offset + 8), f64(offset + 16)];
  if (!halfTable) {
    halfTable = new Float32Array(65536);
    for (let i = 0; i < 65536; ++i) halfTable[i] = halfToFloat(i);
  }
  const halves = new Uint16Array(buffer.slice(VOLUME_HEADER_BYTES, VOLUME_HEADER_BYTES + 2 * count));
  const voxels = new Float32Array(count);
  for (let i = 0; i < count; ++i) voxels[i] = halfTable[halves[i]];
  return {
    width,
    height,
    depth,
    minValue: view.getFloat32(16, true),
    maxValue: view.getFloat32(20, true),
    spacing: triple(24),
    origin: triple(48),
    row: triple(72),
    column: triple(96),
    normal: triple(120),
    voxels,
  };
}
