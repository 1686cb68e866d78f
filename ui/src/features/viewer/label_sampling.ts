// Colours the pixels of a viewport's canvas by the label of the acquired image pixel
// that each one shows: the canvas point goes to patient space through the viewport's
// camera, then to the nearest pixel of the nearest image of the series. On a stack the
// image is the one shown; on a plane of the volume it is the image whose plane lies
// nearest along the series' normal, so the planes show exactly the labels the images
// carry.
import type { LabelImage, Rgb } from "../../services/label_display";

export type Vec3 = [number, number, number];

export interface ImageGeometry {
  position: number[]; // the first pixel's centre
  orientation: number[]; // along a row (increasing column), then along a column
  spacing: number[]; // between rows, then between columns
  rows: number;
  columns: number;
}

// The canvas in patient space: the world point of canvas point (0, 0) and the steps of
// one canvas pixel across and down.
export interface CanvasPlace {
  origin: Vec3;
  across: Vec3;
  down: Vec3;
}

export interface LabelCanvas {
  width: number;
  height: number;
  rgba: Uint8ClampedArray; // width × height × 4, written where a label shows
}

const dot = (a: ArrayLike<number>, b: ArrayLike<number>) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: ArrayLike<number>, b: ArrayLike<number>): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

// Whether every image has the geometry that sampling needs.
export function usableGeometry(images: ImageGeometry[]): boolean {
  return images.length > 0 && images.every((g) => g.position.length >= 3 && g.orientation.length >= 6 && g.spacing.length >= 2 && g.spacing[0] > 0 && g.spacing[1] > 0);
}

// Writes the colour of each canvas pixel's label into `canvas` (alpha `alpha(label)`, 0–255) and
// answers how many pixels it coloured. `shown` is the stack index a stack shows, or null
// on a plane; `labels(k)` is image k's labels (null where none lies or not loaded);
// `colour` gives null for a hidden label.
export function paintLabels(canvas: LabelCanvas, place: CanvasPlace, images: ImageGeometry[], shown: number | null,
    labels: (index: number) => LabelImage | null, colour: (label: number) => Rgb | null, alpha: (label: number) => number): number {
  canvas.rgba.fill(0);
  if (!usableGeometry(images)) return 0;
  const first = images[shown ?? 0];
  const row = first.orientation.slice(0, 3), column = first.orientation.slice(3, 6);
  const normal = cross(row, column);
  const count = images.length;
  // The mean step between image planes along the normal (1 for a single image).
  const step = count > 1 ? (dot(images[count - 1].position, normal) - dot(images[0].position, normal)) / (count - 1) : 1;
  const colourOf = new Map<number, Rgb | null>(), alphaOf = new Map<number, number>();
  let painted = 0;
  // Each pixel's point is worked out in numbers, not arrays: this runs for every pixel of
  // the viewport at each drawing (cine's every frame), where two arrays per pixel left the
  // web process up to 250 MB of garbage between collections and cine at half its rate.
  const [ox, oy, oz] = place.origin, [ax, ay, az] = place.across, [bx, by, bz] = place.down;
  const [nx, ny, nz] = normal, [rx, ry, rz] = row, [cx, cy, cz] = column;
  const start = dot(images[0].position, normal);
  for (let y = 0; y < canvas.height; ++y) {
    for (let x = 0; x < canvas.width; ++x) {
      // The pixel's centre.
      const px = x + 0.5, py = y + 0.5;
      const p0 = ox + px * ax + py * bx, p1 = oy + px * ay + py * by, p2 = oz + px * az + py * bz;
      let k = shown;
      if (k === null) {
        if (step === 0) continue;
        k = Math.floor((p0 * nx + p1 * ny + p2 * nz - start) / step + 0.5);
        if (k < 0 || k >= count) continue;
      }
      const image = labels(k);
      if (!image) continue;
      const g = images[k].position, spacing = images[k].spacing;
      const d0 = p0 - g[0], d1 = p1 - g[1], d2 = p2 - g[2];
      const c = Math.floor((d0 * rx + d1 * ry + d2 * rz) / spacing[1] + 0.5), r = Math.floor((d0 * cx + d1 * cy + d2 * cz) / spacing[0] + 0.5);
      if (c < 0 || r < 0 || c >= image.columns || r >= image.rows) continue;
      const label = image.labels[r * image.columns + c];
      if (label === 0) continue;
      let rgb = colourOf.get(label);
      if (rgb === undefined) colourOf.set(label, (rgb = colour(label)));
      if (!rgb) continue;
      let opacity = alphaOf.get(label);
      if (opacity === undefined) alphaOf.set(label, (opacity = alpha(label)));
      const at = 4 * (y * canvas.width + x);
      canvas.rgba[at] = rgb[0];
      canvas.rgba[at + 1] = rgb[1];
      canvas.rgba[at + 2] = rgb[2];
      canvas.rgba[at + 3] = opacity;
      ++painted;
    }
  }
  return painted;
}
