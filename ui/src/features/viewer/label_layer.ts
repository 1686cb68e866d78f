// The labels of a segmentation over one viewport: a canvas above the picture, drawn
// again after each drawing of the viewport. The images' labels are fetched once per
// overlay and kept; a plane of the volume waits for all of them.
import type { SeriesSummary } from "../../imaging/types";
import { el } from "../../lib/dom";
import type { LabelImage, LabelOverlay } from "../../services/label_display";
import { type CanvasPlace, type ImageGeometry, paintLabels, type Vec3 } from "./label_sampling";

// The geometry of each stack index of a series (a frame of a multi-frame image shares
// its image's).
function stackGeometry(series: SeriesSummary): ImageGeometry[] {
  const out: ImageGeometry[] = [];
  for (const instance of series.instances) {
    for (let f = 0; f < Math.max(instance.frames, 1); ++f) out.push(instance);
  }
  return out;
}

export class LabelLayer {
  readonly canvas: HTMLCanvasElement;
  private overlay: LabelOverlay | null = null;
  private readonly loaded = new Map<number, LabelImage | null>();
  private readonly asked = new Set<number>();
  // The pixels painted at each drawing, kept while the size holds.
  private picture: ImageData | null = null;

  constructor(private readonly redraw: () => void) {
    this.canvas = el("canvas", { className: "label-overlay", attrs: { "aria-hidden": "true" } });
    this.canvas.hidden = true;
  }

  set(overlay: LabelOverlay | null): void {
    if (overlay !== this.overlay) {
      this.loaded.clear();
      this.asked.clear();
    }
    this.overlay = overlay;
  }

  // Draws the labels over what `viewport` shows of `series`: the stack index `shown`,
  // or a plane (null).
  paint(viewport: { canvasToWorld(point: [number, number]): ArrayLike<number> } | undefined, series: SeriesSummary | null, shown: number | null): void {
    const overlay = this.overlay;
    const element = this.canvas.parentElement?.querySelector<HTMLElement>(".viewport-element");
    if (!overlay || !viewport || !series || series.id !== overlay.seriesId || !element || series.temporal) {
      this.canvas.hidden = true;
      return;
    }
    const images = stackGeometry(series);
    const wanted = shown === null ? images.map((_, i) => i) : [shown];
    const missing = wanted.filter((k) => !this.loaded.has(k));
    for (const k of missing) this.fetch(overlay, k);
    if (missing.length > 0 && shown === null) return;
    const width = element.clientWidth, height = element.clientHeight;
    if (width === 0 || height === 0) return;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    const at = viewport.canvasToWorld([0, 0]);
    const origin: Vec3 = [at[0], at[1], at[2]];
    const right = viewport.canvasToWorld([1, 0]), below = viewport.canvasToWorld([0, 1]);
    const place: CanvasPlace = {
      origin,
      across: [right[0] - origin[0], right[1] - origin[1], right[2] - origin[2]],
      down: [below[0] - origin[0], below[1] - origin[1], below[2] - origin[2]],
    };
    const context = this.canvas.getContext("2d")!;
    if (this.picture?.width !== width || this.picture.height !== height) this.picture = context.createImageData(width, height);
    const picture = this.picture;
    const alpha = (label: number) => Math.round(255 * Math.min(1, Math.max(0, overlay.opacity(label))));
    paintLabels({ width, height, rgba: picture.data }, place, images, shown, (k) => this.loaded.get(k) ?? null, (label) => overlay.colour(label), alpha);
    context.putImageData(picture, 0, 0);
    this.canvas.hidden = false;
  }

  private fetch(overlay: LabelOverlay, index: number): void {
    if (this.asked.has(index)) return;
    this.asked.add(index);
    const keep = (image: LabelImage | null) => {
      if (this.overlay !== overlay) return;
      this.loaded.set(index, image);
      this.redraw();
    };
    overlay.image(index).then(keep, () => keep(null));
  }
}
