// The page's one reading of the saved anatomy results: the commands that list and make
// them, and the `/anatomy` route's overlay and mesh replies (all integers and floats
// little-endian).
import { fetchBody, invoke } from "../../backend";
import type { SavedAnalyses, ScreenEntryResult, SegmentationEntryResult } from "../../contract/records";
import type { LabelImage, Rgb, SurfaceMesh } from "../../services/label_display";

export function segment(seriesId: string, structures: string[]): Promise<SegmentationEntryResult> {
  return invoke("anatomy_segment", { seriesId, structures });
}

export function screen(seriesId: string): Promise<ScreenEntryResult> {
  return invoke("orvex_screen", { seriesId });
}

export function savedAnalyses(): Promise<SavedAnalyses> {
  return invoke("anatomy_saved");
}

export function cancelAnalyses(): Promise<unknown> {
  return invoke("anatomy_cancel");
}

// The overlay reply: rows and columns (u32), then a label byte per pixel; 8 zero bytes
// when none of the labels falls on the image.
export function readOverlayReply(buffer: ArrayBuffer): LabelImage | null {
  if (buffer.byteLength < 8) throw new Error("The overlay is too short.");
  const view = new DataView(buffer);
  const rows = view.getUint32(0, true), columns = view.getUint32(4, true);
  if (rows === 0 || columns === 0) return null;
  if (buffer.byteLength < 8 + rows * columns) throw new Error("The overlay is too short.");
  return { rows, columns, labels: new Uint8Array(buffer, 8, rows * columns) };
}

// The mesh reply: a count (u32), then per mesh its label and colour (four bytes), its
// vertex and index counts (u32), the positions and normals (f32 triples) and the
// indices (u32).
export function readMeshReply(buffer: ArrayBuffer): SurfaceMesh[] {
  const view = new DataView(buffer);
  const need = (at: number, bytes: number) => {
    if (at + bytes > buffer.byteLength) throw new Error("The surfaces are cut short.");
  };
  need(0, 4);
  const count = view.getUint32(0, true);
  const meshes: SurfaceMesh[] = [];
  let at = 4;
  const floats = (n: number) => {
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) out[i] = view.getFloat32(at + 4 * i, true);
    at += 4 * n;
    return out;
  };
  for (let m = 0; m < count; ++m) {
    need(at, 12);
    const label = view.getUint8(at);
    const colour: Rgb = [view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3)];
    const vertices = view.getUint32(at + 4, true), indexCount = view.getUint32(at + 8, true);
    at += 12;
    need(at, 24 * vertices + 4 * indexCount);
    const positions = floats(3 * vertices), normals = floats(3 * vertices);
    const indices = new Uint32Array(indexCount);
    for (let i = 0; i < indexCount; ++i) indices[i] = view.getUint32(at + 4 * i, true);
    at += 4 * indexCount;
    if (indices.some((i) => i >= vertices)) throw new Error("A surface names a vertex it does not have.");
    meshes.push({ label, colour, positions, normals, indices });
  }
  return meshes;
}

// The labels over image `index` of series `seriesId`, from saved result `source`.
export async function fetchOverlay(source: string, seriesId: string, index: number, labels: number[]): Promise<LabelImage | null> {
  return readOverlayReply(await fetchBody("/anatomy", { source, series: seriesId, index, labels: labels.join(",") }));
}

// The surfaces of `labels` of saved result `source`, each in its colour.
export async function fetchSurfaces(source: string, labels: { label: number; colour: Rgb }[]): Promise<SurfaceMesh[]> {
  const surfaces = labels.map(({ label, colour }) => `${label}:${colour.join(".")}`).join(",");
  return readMeshReply(await fetchBody("/anatomy", { source, surfaces }));
}
