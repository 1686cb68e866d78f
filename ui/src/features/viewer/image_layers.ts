// The pictures other features lay over an image (the X-ray anatomy overlay): one canvas
// over each viewport, drawn again whenever the viewport renders, so that the layers
// follow every pan, zoom, turn and flip of the camera.
import { Enums, type Types, utilities } from "@cornerstonejs/core";
import { parseFrameImageId } from "../../imaging/image_ids";
import { el } from "../../lib/dom";
import type { ImageLayer } from "../../services/viewer_service";

export class ImageLayerCanvas {
  readonly root: HTMLCanvasElement;
  // Whether the canvas holds a drawing.
  private painted = false;

  constructor(private readonly layers: ReadonlyMap<string, ImageLayer>) {
    this.root = el("canvas", { className: "image-layers", attrs: { "aria-hidden": "true" } });
  }

  // Draws the layers of the image `viewport` shows; a volume plane shows none.
  update(viewport: Types.IStackViewport | Types.IVolumeViewport | undefined, element: HTMLElement): void {
    const canvas = this.root;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(element.clientWidth * ratio);
    const height = Math.round(element.clientHeight * ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      this.painted = false;
    }
    const cssWidth = element.clientWidth + "px", cssHeight = element.clientHeight + "px";
    if (canvas.style.width !== cssWidth) canvas.style.width = cssWidth;
    if (canvas.style.height !== cssHeight) canvas.style.height = cssHeight;
    const imageId = viewport?.type === Enums.ViewportType.STACK && this.layers.size > 0 ? (viewport as Types.IStackViewport).getCurrentImageId() : undefined;
    const shown = imageId ? parseFrameImageId(imageId) : null;
    const drawing = shown ? [...this.layers.values()].filter((layer) => layer.instanceUID === shown.sopUid && layer.frame === shown.frame) : [];
    // An empty canvas left empty is not touched: clearing it would have the page paint
    // it again with every image.
    if (drawing.length === 0 && !this.painted) return;
    const context = canvas.getContext("2d");
    if (!context) return;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, width, height);
    this.painted = drawing.length > 0;
    if (!viewport || !imageId || drawing.length === 0) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    const toCanvas = (x: number, y: number): [number, number] => {
      const world = utilities.imageToWorldCoords(imageId, [x, y]) as Types.Point3;
      const [cx, cy] = viewport.worldToCanvas(world);
      return [cx, cy];
    };
    for (const layer of drawing) {
      context.save();
      layer.draw(context, toCanvas);
      context.restore();
    }
  }
}
