// What the viewer draws of a segmentation: label bytes over the images of a series, and
// surface meshes in a 3D view. The segmentation feature supplies them; the viewer
// feature, which alone holds viewports, draws them.

import type { SeriesSummary } from "../imaging/types";

export type Rgb = [number, number, number];

// One label byte per pixel of one acquired image, row by row from its first row; 0 is
// none.
export interface LabelImage {
  rows: number;
  columns: number;
  labels: Uint8Array;
}

// The labels over the images of one series: the viewer asks for the image of each stack
// index it shows (every image for a plane of the volume) and colours each pixel by its
// label's colour; a label without a colour is hidden.
export interface LabelOverlay {
  readonly seriesId: string;
  // The labels over image `index` (0-based, the series' stack order); null where none
  // lies.
  image(index: number): Promise<LabelImage | null>;
  colour(label: number): Rgb | null;
  // The opacity of `label`, 0 (unseen) to 1 (opaque).
  opacity(label: number): number;
}

// One structure's closed surface in patient millimetres.
export interface SurfaceMesh {
  label: number;
  colour: Rgb;
  positions: Float32Array; // x, y, z per vertex
  normals: Float32Array; // x, y, z per vertex
  indices: Uint32Array; // three vertex numbers per triangle
}

// A 3D view in an element of the caller's: surfaces that the user turns (primary drag)
// and zooms (wheel, or secondary drag).
export interface SurfaceView {
  show(meshes: SurfaceMesh[]): void;
  // The series' volume rendered whole (bone and contrast bright), in place of surfaces.
  showVolume(series: SeriesSummary): Promise<void>;
  // Takes what the view shows away, for what comes next.
  clear(): void;
  destroy(): void;
}
