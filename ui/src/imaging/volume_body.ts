// Reads the `/volume` body: a 160-byte "LVV1" header, then one half float per voxel; or
// its exact form (`exact=1`), whose header's voxel form (a u32 at offset 144) says how its
// voxels are held: 16-bit integers, signed or unsigned, or 32-bit floats.

import { SliceRanges } from "./slice_ranges";
import type { VolumeVoxels } from "./voxels";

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
  // Modality values: whole numbers within 16 bits as Int16Array or Uint16Array (half the
  // memory, and a 16-bit texture on the GPU), any other volume as Float32Array.
  voxels: VolumeVoxels;
  // Each slice's smallest and largest value, where they were found as the voxels came.
  sliceRanges?: SliceRanges;
}

export const VOLUME_HEADER_BYTES = 160;

// The header's voxel forms: binary16 (the route's own body) and the exact ones.
const EXACT_FORMS: Record<number, Int16ArrayConstructor | Uint16ArrayConstructor | Float32ArrayConstructor> = {
  1: Int16Array,
  2: Uint16Array,
  3: Float32Array,
};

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

// The smallest and largest whole number kept as 16 bits. -32768 is left out: a signed
// normalised texture reads it as -32767.
const INT16_LOWEST = -32767;
const INT16_HIGHEST = 32767;
const NOT_INT16 = 0x10000;

// Whether a value is one that a volume keeps as 16 bits.
function keptAsInt16(value: number): boolean {
  return Number.isInteger(value) && value >= INT16_LOWEST && value <= INT16_HIGHEST;
}

export type VoxelKind = "int16" | "uint16" | "float32";

// The form the back end gives a volume of these values in: 16-bit integers, signed or
// unsigned, for whole numbers within them, else floats.
export function exactKindOf(values: ArrayLike<number>): VoxelKind {
  let whole = true, low = Infinity, high = -Infinity;
  for (let i = 0; i < values.length && whole; ++i) {
    const v = values[i];
    whole = Number.isInteger(v);
    if (v < low) low = v;
    if (v > high) high = v;
  }
  if (!whole) return "float32";
  if (low >= INT16_LOWEST && high <= INT16_HIGHEST) return "int16";
  return low >= 0 && high <= 65535 ? "uint16" : "float32";
}

let halfInt16Table: Int32Array | undefined;

// Each half float as its 16 bits of integer, with NOT_INT16 set where it is no whole number
// within INT16_LOWEST..INT16_HIGHEST (a fraction, an infinity, not a number).
function halfInt16(): Int32Array {
  if (!halfInt16Table) {
    halfInt16Table = new Int32Array(65536);
    const floats = halves();
    for (let i = 0; i < 65536; ++i) {
      const v = floats[i];
      halfInt16Table[i] = keptAsInt16(v) ? v & 0xffff : NOT_INT16;
    }
  }
  return halfInt16Table;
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

// The header's voxel form.
const voxelForm = (header: Uint8Array) => new DataView(header.buffer, header.byteOffset, VOLUME_HEADER_BYTES).getUint32(144, true);

// Reads a volume body as its pieces arrive, so that the reading overlaps the transfer and
// the body is never held twice. The exact form's bytes go straight into its voxels. A
// binary16 body's half floats are turned into voxels piece by piece; a piece may end
// inside the header or between the two bytes of a half float. Its voxels are kept as
// 16-bit integers until a value that is not one arrives; those before it are then widened
// to floats, exactly.
export class VolumeBodyReader {
  private readonly header = new Uint8Array(VOLUME_HEADER_BYTES);
  private headerBytes = 0;
  private geometry: VolumeGeometry | undefined;
  private count = 0;
  private whole: Int16Array | undefined;
  private floats: Float32Array | undefined;
  private floatBits: Uint32Array | undefined; // the floats, as the bits of their values
  private filled = 0;
  private carry = -1; // the low byte of a half float split between two pieces
  private exact: VolumeVoxels | undefined;
  private exactBytes: Uint8Array | undefined; // the exact voxels' bytes, filled as they come
  private exactFilled = 0;
  private exactRanges: SliceRanges | undefined;
  private spare: ArrayBuffer | undefined; // room made ahead for 16-bit voxels

  // Makes room ahead for `voxels` 16-bit voxels, while the body is still on its way: a
  // large zeroed buffer takes the page's thread for a while.
  prepare(voxels: number): void {
    if (!this.geometry) this.spare = new ArrayBuffer(2 * voxels);
  }

  push(piece: Uint8Array): void {
    let at = 0;
    if (!this.geometry) {
      at = Math.min(piece.length, VOLUME_HEADER_BYTES - this.headerBytes);
      this.header.set(piece.subarray(0, at), this.headerBytes);
      this.headerBytes += at;
      if (this.headerBytes < VOLUME_HEADER_BYTES) return;
      this.geometry = readHeader(this.header);
      this.count = this.geometry.width * this.geometry.height * this.geometry.depth;
      const { minValue, maxValue } = this.geometry;
      const form = voxelForm(this.header);
      if (form !== 0) {
        const Form = EXACT_FORMS[form];
        if (!Form) throw new Error("The volume is in an unknown voxel form.");
        const spare = this.spare;
        this.spare = undefined;
        this.exact = Form.BYTES_PER_ELEMENT === 2 && spare?.byteLength === 2 * this.count ? new Form(spare) : new Form(this.count);
        this.exactBytes = new Uint8Array(this.exact.buffer);
        this.exactRanges = new SliceRanges(this.exact, this.geometry.width * this.geometry.height, this.geometry.depth);
      } else if (minValue >= INT16_LOWEST && maxValue <= INT16_HIGHEST) this.whole = new Int16Array(this.count);
      else this.widen();
    }
    if (this.exactBytes) {
      const n = Math.min(piece.length - at, this.exactBytes.length - this.exactFilled);
      this.exactBytes.set(piece.subarray(at, at + n), this.exactFilled);
      this.exactFilled += n;
      this.exactRanges!.scan(Math.floor(this.exactFilled / this.exact!.BYTES_PER_ELEMENT));
      return;
    }
    if (this.carry >= 0 && at < piece.length && this.filled < this.count) {
      this.put(new Uint16Array([this.carry | (piece[at++] << 8)]));
      this.carry = -1;
    }
    const halfCount = Math.min((piece.length - at) >> 1, this.count - this.filled);
    const offset = piece.byteOffset + at;
    // The piece's bytes are read as half floats in place where they are aligned.
    this.put(offset % 2 === 0 ? new Uint16Array(piece.buffer, offset, halfCount) : new Uint16Array(piece.slice(at, at + 2 * halfCount).buffer));
    at += 2 * halfCount;
    if (at < piece.length && this.filled < this.count) this.carry = piece[at];
  }

  private put(halves16: Uint16Array): void {
    const filled = this.filled;
    const n = halves16.length;
    if (this.whole) {
      const out = this.whole;
      const table = halfInt16();
      let flags = 0;
      for (let i = 0; i < n; ++i) {
        const v = table[halves16[i]];
        flags |= v;
        out[filled + i] = v;
      }
      if (!(flags & NOT_INT16)) {
        this.filled = filled + n;
        return;
      }
      this.widen(); // the piece is decoded again below, as floats
    }
    const out = this.floatBits!;
    const bitsOf = halfBits();
    for (let i = 0; i < n; ++i) out[filled + i] = bitsOf[halves16[i]];
    this.filled = filled + n;
  }

  // From here on the voxels are floats; those read so far carry over.
  private widen(): void {
    this.floats = new Float32Array(this.count);
    if (this.whole) this.floats.set(this.whole.subarray(0, this.filled));
    this.whole = undefined;
    this.floatBits = new Uint32Array(this.floats.buffer);
  }

  // The exact form's voxels and their columns, rows and slices, once its header has come:
  // they are filled as the rest comes.
  get exactVoxels(): { voxels: VolumeVoxels; dimensions: [number, number, number] } | undefined {
    const { exact, geometry } = this;
    return exact && geometry && { voxels: exact, dimensions: [geometry.width, geometry.height, geometry.depth] };
  }

  // Whether any of the body has come.
  get started(): boolean {
    return this.headerBytes > 0;
  }

  finish(): VolumeBody {
    if (this.exact && this.exactFilled === this.exactBytes!.length) return { ...this.geometry!, voxels: this.exact, sliceRanges: this.exactRanges };
    const voxels = this.whole ?? this.floats;
    if (!this.geometry || !voxels || this.filled < this.count) throw new Error("The volume is too short.");
    return { ...this.geometry, voxels };
  }
}
