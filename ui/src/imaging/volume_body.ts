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

function halves(): Float32Array {
  if (!halfTable) {
    halfTable = new Float32Array(65536);
    for (let i = 0; i < 65536; ++i) halfTable[i] = halfToFloat(i);
  }
  return halfTable;
}

let halfBitsTable: Uint32Array | undefined;

// The same table as the bits of each float: copied as integers, the values pass through
// no conversion on their way into the voxels (a fifth quicker than the engine's own
// Float16Array, and exact as both are).
function halfBits(): Uint32Array {
  halfBitsTable ??= new Uint32Array(halves().buffer);
  return halfBitsTable;
}

type VolumeGeometry = Omit<VolumeBody, "voxels">;

function readHeader(header: Uint8Array): VolumeGeometry {
  const view = new DataView(header.buffer, header.byteOffset, VOLUME_HEADER_BYTES);
  const magic = String.fromCharCode(header[0], header[1], header[2], header[3]);
  if (magic !== "LVV1") throw new Error("The volume is not in the program's volume form.");
  const f64 = (offset: number) => view.getFloat64(offset, true);
  const triple = (offset: number): [number, number, number] => [f64(offset), f64(offset + 8), f64(offset + 16)];
  return {
    width: view.getUint32(4, true),
    height: view.getUint32(8, true),
    depth: view.getUint32(12, true),
    minValue: view.getFloat32(16, true),
    maxValue: view.getFloat32(20, true),
    spacing: triple(24),
    origin: triple(48),
    row: triple(72),
    column: triple(96),
    normal: triple(120),
  };
}

// Reads a volume body as its pieces arrive, turning each piece's half floats into voxels
// at once, so that decoding overlaps the transfer and the body is never held whole.
// A piece may end inside the header or between the two bytes of a half float.
export class VolumeBodyReader {
  private readonly header = new Uint8Array(VOLUME_HEADER_BYTES);
  private headerBytes = 0;
  private geometry: VolumeGeometry | undefined;
  private voxels = new Float32Array(0);
  private voxelBits = new Uint32Array(0); // the voxels, as the bits of their floats
  private filled = 0;
  private carry = -1; // the low byte of a half float split between two pieces

  push(piece: Uint8Array): void {
    let at = 0;
    if (!this.geometry) {
      at = Math.min(piece.length, VOLUME_HEADER_BYTES - this.headerBytes);
      this.header.set(piece.subarray(0, at), this.headerBytes);
      this.headerBytes += at;
      if (this.headerBytes < VOLUME_HEADER_BYTES) return;
      this.geometry = readHeader(this.header);
      this.voxels = new Float32Array(this.geometry.width * this.geometry.height * this.geometry.depth);
      this.voxelBits = new Uint32Array(this.voxels.buffer);
    }
    const voxels = this.voxels;
    const out = this.voxelBits;
    const bitsOf = halfBits();
    let filled = this.filled;
    if (this.carry >= 0 && at < piece.length && filled < voxels.length) {
      out[filled++] = bitsOf[this.carry | (piece[at++] << 8)];
      this.carry = -1;
    }
    const whole = Math.min((piece.length - at) >> 1, voxels.length - filled);
    const offset = piece.byteOffset + at;
    // The piece's bytes are read as half floats in place where they are aligned.
    const buffer = offset % 2 === 0 ? piece.buffer : piece.slice(at, at + 2 * whole).buffer;
    const start = offset % 2 === 0 ? offset : 0;
    const halves16 = new Uint16Array(buffer, start, whole);
    for (let i = 0; i < whole; ++i) out[filled + i] = bitsOf[halves16[i]];
    filled += whole;
    at += 2 * whole;
    if (at < piece.length && filled < voxels.length) this.carry = piece[at];
    this.filled = filled;
  }

  // Whether any of the body has come.
  get started(): boolean {
    return this.headerBytes > 0;
  }

  finish(): VolumeBody {
    if (!this.geometry || this.filled < this.voxels.length) throw new Error("The volume is too short.");
    return { ...this.geometry, voxels: this.voxels };
  }
}
