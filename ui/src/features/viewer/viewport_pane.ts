// One viewport of the viewer: a stack of a series (or of one phase), or one plane of
// its volume, with its overlays, its slider and its own tool bindings.
import { cache, Enums, eventTarget, type RenderingEngine, type Types, utilities } from "@cornerstonejs/core";
import {
  Enums as ToolEnums,
  PanTool,
  PlanarRotateTool,
  StackScrollTool,
  ToolGroupManager,
  utilities as toolUtilities,
  WindowLevelTool,
  ZoomTool,
} from "@cornerstonejs/tools";
import { instanceOf, loadSeriesVolume, openingWindow, seriesImageIds, volumeLoading } from "../../imaging/cornerstone_loader";
import { volumeId } from "../../imaging/image_ids";
import type { SeriesSummary } from "../../imaging/types";
import { exactKindOf } from "../../imaging/volume_body";
import { el, emptyCanvases, errorText, setText } from "../../lib/dom";
import type { DragTool, Plane, PrimaryTool } from "../../services/viewer_service";
import type { LabelOverlay } from "../../services/label_display";
import { addAnnotationTools, bindAnnotationTools } from "./annotation_tools";
import type { ImageLayer } from "../../services/viewer_service";
import { ImageLayerCanvas } from "./image_layers";
import { LabelLayer } from "./label_layer";
import { OrientationMarkers } from "./orientation_markers";
import { type CuttingPlane, ReferenceLines } from "./reference_lines";
import { nearestImage, type PlaneSlice, planeSlice, sliceSpacing } from "./plane_slices";
import { formatWindow } from "./window_presets";
import { setCornerLines } from "./corner_text";
import { valueUnderPointer } from "./cursor_value";
import { formatDicomDate } from "../../lib/format";
import { Turns } from "../../lib/turns";
import { setPlaneVolume, warmVolumeShader } from "./volume_shader";
import { holdVolume, releaseUnheldVolumes } from "./volume_holders";
import { keepStackPrecision } from "./stack_precision";
import { keepTextsOffCorners } from "./corner_clearance";

export type { DragTool, Plane, PrimaryTool };

const TOOL_NAMES: Record<DragTool, string> = {
  WindowLevel: WindowLevelTool.toolName,
  Pan: PanTool.toolName,
  Zoom: ZoomTool.toolName,
  PlanarRotate: PlanarRotateTool.toolName,
  StackScroll: StackScrollTool.toolName,
};

// Where a reader is, for another view to open there: a point in patient space, the
// window and whether the picture is inverted.
export interface ViewPlace {
  point?: Types.Point3;
  window?: { center: number; width: number };
  invert?: boolean;
  // A stack's zoom, pan, rotation and flips, as it had them before it left.
  presentation?: Types.ViewPresentation;
}

// Each plane's colour where its reference line crosses the others, as the field's
// viewers draw them.
const PLANE_COLOURS: Record<Plane, string> = { stack: "#ffffff", axial: "#ff5c5c", coronal: "#4fd36b", sagittal: "#f5d142" };

let paneCount = 0;
let resizeScheduled = false;
const panes = new Set<ViewportPane>();
// The panes whose pictures fit their elements anew at the next resize.
const refitting = new Set<ViewportPane>();
// How long a viewport may take to draw the picture it is asked for.
const DRAW_WAIT_MS = 5000;
// A stack of a series that forms a volume readies MPR's shader this long after it opens.
const WARMUP_AFTER_MS = 500;
// The other views on the engine (the 3D view), told after each resize of it.
const resizeHooks = new Set<() => void>();

// Calls `hook` after every resize of the engine; answers how to stop.
export function onViewportsResized(hook: () => void): () => void {
  resizeHooks.add(hook);
  return () => resizeHooks.delete(hook);
}

// Fits every picture whose element changed its size, once per frame after the layout
// of every pane has settled. Each keeps its zoom and pan relative to its fit (so a
// fitted picture stays whole), its slice, rotation and flips. The engine's own resize
// is no fit: it keeps the old scale, and skips the cameras while a frame is pending.
export function resizeViewports(engine: RenderingEngine): void {
  if (resizeScheduled) return;
  resizeScheduled = true;
  requestAnimationFrame(() => {
    resizeScheduled = false;
    const kept = [...panes].map((pane) => ({ pane, view: pane.viewState() }));
    engine.resize(true, true);
    for (const { pane, view } of kept) if (view) pane.fit(view, refitting.has(pane));
    refitting.clear();
    for (const pane of panes) pane.drawIfSeenAgain();
    for (const hook of resizeHooks) hook();
  });
}
// Below these sizes (CSS pixels of the picture) a pane's corners keep their main lines.
const COMPACT_WIDTH = 220;
const COMPACT_HEIGHT = 300;

// "Image 12 / 300", wrapped in a narrow pane before the numbers.
const imageLine = (index: number, count: number) => ["Image", `${index + 1} / ${count}`];
const millimetres = (value: number) => `${Number(value.toFixed(2))} mm`;

// A slice's position along its normal (row × column), where its geometry is known.
function alongNormal(position: number[], orientation: number[]): number | undefined {
  if (position.length !== 3 || orientation.length !== 6) return undefined;
  const [a, b, c, d, e, f] = orientation;
  const normal = [b * f - c * e, c * d - a * f, a * e - b * d];
  return position[0] * normal[0] + position[1] * normal[1] + position[2] * normal[2];
}

// A show() overtaken by a later one, or by the pane's end, while it waited.
class StaleShow extends Error {}

// A stack's image that fails to load is told only on Cornerstone's event target (the
// stack's own promise resolves all the same); each pane hears it for the image it shows.
let failuresHeard = false;
function hearImageFailures(): void {
  if (failuresHeard) return;
  failuresHeard = true;
  eventTarget.addEventListener(Enums.Events.IMAGE_LOAD_ERROR, (event: Event) => {
    const detail = (event as CustomEvent<{ imageId?: string; error?: unknown }>).detail;
    if (typeof detail?.imageId !== "string") return;
    for (const pane of panes) pane.imageFailed(detail.imageId, detail.error);
  });
}

export class ViewportPane {
  readonly root: HTMLDivElement;
  readonly element: HTMLDivElement;
  readonly id: string;
  series: SeriesSummary | null = null;
  plane: Plane = "stack";
  phase = 0;
  private readonly overlayTopLeft: HTMLDivElement;
  private readonly overlayTopRight: HTMLDivElement;
  private readonly overlayBottomLeft: HTMLDivElement;
  private readonly overlayBottomRight: HTMLDivElement;
  private readonly message: HTMLDivElement;
  private readonly markers = new OrientationMarkers();
  private readonly layers: ImageLayerCanvas;
  private readonly labels = new LabelLayer(() => this.paintLabels());
  // Where the other planes of MPR cut this one.
  readonly lines: ReferenceLines;
  // This pane's plane, as the other planes' reference lines show it.
  readonly cutting: CuttingPlane;
  // The element's size that the picture was last fitted to.
  private fittedSize = "";
  // Whether the element had no room at the last resize (its screen or the pane hidden).
  private unseen = false;
  readonly slider: HTMLInputElement;
  private imageIds: string[] = [];
  private readonly toolGroup;
  private readonly sizeWatch: ResizeObserver;
  private wheelInverted = false;
  // Whether the stack's new image waits to be drawn before it is told.
  private imageChanged = false;
  // Where the pointer rests over the picture, in canvas pixels.
  private pointer: Types.Point2 | null = null;
  // The turns of show(): a later one, or the pane's end, makes an earlier one stale, and a
  // stale one goes no further (it would enable a viewport nobody disables).
  private readonly shows = new Turns();
  // The sentence of the stack's image that could not be loaded, shown where its picture
  // would be until an image of the stack is drawn.
  private failure = "";
  // What the pane opens while it loads (see `openingView`).
  private opening: { imageId: string | undefined; at: ViewPlace | undefined } = { imageId: undefined, at: undefined };
  onImageChange: (pane: ViewportPane) => void = () => {};
  onWindowChange: () => void = () => {};

  constructor(
    private readonly engine: RenderingEngine,
    layers: ReadonlyMap<string, ImageLayer>,
  ) {
    this.id = "viewport-" + ++paneCount;
    this.layers = new ImageLayerCanvas(layers);
    this.element = el("div", { className: "viewport-element" });
    this.element.addEventListener("contextmenu", (event) => event.preventDefault());
    this.element.addEventListener("mousemove", (event) => this.followPointer(event));
    this.element.addEventListener("mouseleave", () => this.followPointer(null));
    this.lines = new ReferenceLines(() => this.viewport(), this.element);
    this.overlayTopLeft = el("div", { className: "overlay top-left" });
    this.overlayTopRight = el("div", { className: "overlay top-right" });
    this.overlayBottomLeft = el("div", { className: "overlay bottom-left" });
    this.overlayBottomRight = el("div", { className: "overlay bottom-right" });
    this.message = el("div", { className: "viewport-message" });
    this.slider = el("input", { className: "slice-slider", attrs: { type: "range", min: "0", max: "0", value: "0", "aria-label": "Image" } });
    this.slider.addEventListener("input", () => void this.setIndex(Number(this.slider.value)));
    this.root = el(
      "div",
      { className: "viewport", attrs: { "data-viewport": this.id, tabindex: "-1" } },
      this.element,
      this.layers.root,
      this.labels.canvas,
      this.markers.root,
      this.lines.root,
      this.overlayTopLeft,
      this.overlayTopRight,
      this.overlayBottomLeft,
      this.overlayBottomRight,
      this.message,
      this.slider,
    );
    this.cutting = this.cuttingPlane();
    this.toolGroup = ToolGroupManager.createToolGroup(this.id + "-tools")!;
    for (const name of Object.values(TOOL_NAMES)) this.toolGroup.addTool(name);
    addAnnotationTools(this.toolGroup);
    this.setDragTool("WindowLevel");
    panes.add(this);
    hearImageFailures();
    this.sizeWatch = new ResizeObserver(() => this.fitToElement());
    this.sizeWatch.observe(this.element);
    this.followRendering();
  }

  // This pane's plane as the other planes' reference lines read it.
  private cuttingPlane(): CuttingPlane {
    const pane = this;
    return {
      get name() {
        return pane.plane;
      },
      get colour() {
        return PLANE_COLOURS[pane.plane];
      },
      cut: () => {
        const camera = this.isStack() || this.root.classList.contains("loading") ? undefined : this.viewport()?.getCamera();
        return camera?.focalPoint && camera.viewPlaneNormal ? { point: camera.focalPoint, normal: camera.viewPlaneNormal } : undefined;
      },
      moveThrough: (point) => this.sliceThrough(point),
    };
  }

  // The element's size changed: the slider, the compact corners and the picture follow.
  private fitToElement(): void {
    // The turned slider's length is the pane's height.
    this.slider.style.width = `${this.element.clientHeight}px`;
    // A small pane keeps the corners' first lines only.
    this.root.classList.toggle("compact", this.element.clientWidth < COMPACT_WIDTH || this.element.clientHeight < COMPACT_HEIGHT);
    this.resize();
  }

  // The overlays, lines, labels and the image change that follow each drawing.
  private followRendering(): void {
    this.element.addEventListener(Enums.Events.IMAGE_RENDERED, () => {
      this.refreshOverlays();
      this.drawLines();
      this.paintLabels();
      if (this.imageChanged) {
        this.imageChanged = false;
        this.onImageChange(this);
      }
    });
    this.element.addEventListener(ToolEnums.Events.ANNOTATION_RENDERED, () =>
      keepTextsOffCorners(this.element, [this.overlayTopLeft, this.overlayTopRight, this.overlayBottomLeft, this.overlayBottomRight]));
    this.element.addEventListener(Enums.Events.VOI_MODIFIED, () => {
      this.refreshOverlays();
      this.onWindowChange();
    });
    // A stack's new image is told when it is drawn (in the same frame, so that the page
    // lays out and paints the overlays and panels once with the picture, not a first
    // time before the viewport gets to draw it); a pane without room draws nothing, and
    // tells it at once.
    this.element.addEventListener(Enums.Events.STACK_NEW_IMAGE, () => {
      if (this.failure) this.showMessage((this.failure = ""));
      const viewport = this.viewport();
      if (viewport?.type === Enums.ViewportType.STACK) keepStackPrecision(viewport as Types.IStackViewport);
      this.imageChanged = true;
      if (this.element.clientWidth > 0 && this.element.clientHeight > 0) return;
      this.imageChanged = false;
      this.refreshOverlays();
      this.onImageChange(this);
    });
    this.element.addEventListener(Enums.Events.VOLUME_NEW_IMAGE, () => {
      this.refreshOverlays();
      this.onImageChange(this);
    });
  }

  // Binds the primary button to one of the drag tools; the wheel scrolls, the middle
  // button pans and the right one zooms whatever the primary does.
  setDragTool(tool: PrimaryTool): void {
    const { Primary, Auxiliary, Secondary, Wheel } = ToolEnums.MouseBindings;
    const fixed: Partial<Record<DragTool, number>> = { Pan: Auxiliary, Zoom: Secondary, StackScroll: Wheel };
    for (const [key, name] of Object.entries(TOOL_NAMES) as [DragTool, string][]) {
      const buttons = [key === tool ? Primary : undefined, fixed[key]].filter((b): b is number => b !== undefined);
      this.toolGroup.setToolDisabled(name);
      if (buttons.length === 0) this.toolGroup.setToolPassive(name);
      else this.toolGroup.setToolActive(name, { bindings: buttons.map((mouseButton) => ({ mouseButton })) });
    }
    bindAnnotationTools(this.toolGroup, tool);
  }

  viewport(): Types.IStackViewport | Types.IVolumeViewport | undefined {
    return this.engine.getViewport(this.id) as Types.IStackViewport | Types.IVolumeViewport | undefined;
  }

  isStack(): boolean {
    return this.plane === "stack";
  }

  private showMessage(text: string): void {
    this.message.textContent = text;
    this.message.hidden = text === "";
  }

  // The image `imageId` failed to load with `error`: said, when it is the stack's image.
  imageFailed(imageId: string, error: unknown): void {
    const viewport = this.viewport();
    if (!this.isStack() || viewport?.type !== Enums.ViewportType.STACK) return;
    if ((viewport as Types.IStackViewport).getCurrentImageId() !== imageId) return;
    this.failure = errorText(error) || "This image could not be loaded.";
    if (!this.root.classList.contains("loading")) this.showMessage(this.failure);
  }

  // Shows `series` (phase `phase`) in `plane`, a stack from its middle image or from
  // `startIndex`, or where `at` is (the slice nearest its point, in its window); a series
  // that forms no volume answers its reason instead of a plane.
  async show(series: SeriesSummary, plane: Plane, phase = 0, startIndex?: number, at?: ViewPlace): Promise<void> {
    const current = this.shows.next();
    const stale = () => !current();
    // Each wait may outlast the call: after it, a stale call stops.
    const step = async <T>(work: Promise<T>): Promise<T> => {
      const value = await work;
      if (stale()) throw new StaleShow();
      return value;
    };
    const start = this.beginShow(series, plane, phase, startIndex, at);
    // The size the new viewport is fitted to when it is enabled.
    const enabledSize = this.elementSize();
    try {
      if (this.engine.getViewport(this.id)) {
        this.stopPrefetch();
        this.toolGroup.removeViewports(this.engine.id, this.id);
        this.engine.disableElement(this.id);
      }
      if (plane === "stack") await this.showStack(series, start, at, step);
      else await this.showPlane(series, plane, phase, at, step);
      this.viewport()?.render();
      this.showMessage(this.failure);
      // The element may have changed its size while the series loaded; else the picture
      // is fitted already, and is drawn once.
      if (this.elementSize() !== enabledSize) this.refit();
      else this.fittedSize = enabledSize;
    } catch (error) {
      if (!stale()) this.showMessage(errorText(error));
    } finally {
      // What loads now, or nothing once the pane has gone, is the later call's.
      if (!stale()) {
        this.root.classList.remove("loading");
        this.refreshOverlays();
      }
    }
  }

  // The pane takes what it is to show and says that it loads it; answers the stack's
  // first image. While it loads it stands on the image it opens at (a plane, the image
  // nearest the point it opens through), in the window and inversion it opens in.
  private beginShow(series: SeriesSummary, plane: Plane, phase: number, startIndex: number | undefined, at: ViewPlace | undefined): number {
    this.series = series;
    this.plane = plane;
    this.phase = phase;
    this.imageIds = seriesImageIds(series, phase);
    holdVolume(this, plane === "stack" ? null : volumeId(series.id, phase));
    const middle = Math.floor(this.imageIds.length / 2);
    const near = at?.point ? this.imageNearest(at.point) : undefined;
    const start = (plane === "stack" ? near : undefined) ?? (startIndex !== undefined && startIndex < this.imageIds.length ? startIndex : middle);
    this.opening = { imageId: this.imageIds[near ?? start], at };
    this.failure = "";
    this.showMessage("Loading…");
    this.root.classList.add("loading");
    // While it loads the pane names what it loads, not what it showed before.
    this.describe();
    setCornerLines(this.overlayBottomLeft, [{ text: plane === "stack" ? imageLine(start, this.imageIds.length) : "" }]);
    setCornerLines(this.overlayBottomRight, []);
    this.markers.update(undefined);
    return start;
  }

  private async showStack(series: SeriesSummary, start: number, at: ViewPlace | undefined, step: <T>(work: Promise<T>) => Promise<T>): Promise<void> {
    this.engine.enableElement({ viewportId: this.id, type: Enums.ViewportType.STACK, element: this.element, defaultOptions: { background: [0, 0, 0] } });
    this.toolGroup.addViewport(this.id, this.engine.id);
    const viewport = this.engine.getViewport(this.id) as Types.IStackViewport;
    await step(viewport.setStack(this.imageIds, start));
    if (at?.window) viewport.setProperties({ voiRange: utilities.windowLevel.toLowHighRange(at.window.width, at.window.center) });
    if (at?.invert !== undefined) viewport.setProperties({ invert: at.invert });
    if (at?.presentation) viewport.setViewPresentation(at.presentation);
    // Neighbouring images load ahead of the scroll.
    toolUtilities.stackPrefetch.enable(this.element);
    if (!series.volumeReason) this.warmVolumeShaderSoon();
    this.slider.max = String(Math.max(this.imageIds.length - 1, 0));
    this.slider.value = String(start);
    // The planes' volume goes with them, unless another view holds it.
    releaseUnheldVolumes();
  }

  private async showPlane(series: SeriesSummary, plane: Exclude<Plane, "stack">, phase: number, at: ViewPlace | undefined,
      step: <T>(work: Promise<T>) => Promise<T>): Promise<void> {
    if (series.volumeReason) throw new Error(series.volumeReason);
    const volume = await step(loadSeriesVolume(series, phase, this.engine));
    const loaded = performance.now();
    const orientation = { axial: Enums.OrientationAxis.AXIAL, coronal: Enums.OrientationAxis.CORONAL, sagittal: Enums.OrientationAxis.SAGITTAL }[plane];
    this.engine.enableElement({ viewportId: this.id, type: Enums.ViewportType.ORTHOGRAPHIC, element: this.element, defaultOptions: { orientation, background: [0, 0, 0] } });
    this.toolGroup.addViewport(this.id, this.engine.id);
    const viewport = this.engine.getViewport(this.id) as Types.IVolumeViewport;
    await step(setPlaneVolume(viewport, volume.volumeId));
    const set = performance.now();
    performance.measure(`volume ${plane} set`, { start: loaded, end: set });
    const window = at?.window ?? (await step(openingWindow(this.imageIds)));
    if (window) viewport.setProperties({ voiRange: utilities.windowLevel.toLowHighRange(window.width, window.center) });
    if (at?.invert !== undefined) viewport.setProperties({ invert: at.invert });
    if (at?.point) this.sliceThrough(at.point);
    viewport.render();
    performance.measure(`volume ${plane} window and render`, { start: set, end: performance.now() });
    const { numberOfSlices, imageIndex } = this.sliceInfo();
    this.slider.max = String(Math.max(numberOfSlices - 1, 0));
    this.slider.value = String(imageIndex);
  }

  // While the pane loads: the image it opens at and the place it opens in.
  openingView(): { imageId: string | undefined; at: ViewPlace | undefined } | null {
    return this.root.classList.contains("loading") ? this.opening : null;
  }

  // MPR's shader is readied while the stack is read, for a volume of this series' kind;
  // not once the stack has gone or a volume loads, whose arrival it would hold up.
  private warmVolumeShaderSoon(): void {
    const { series, imageIds } = this;
    const first = instanceOf(imageIds[0] ?? "");
    const shown = (this.viewport() as Types.IStackViewport | undefined)?.getCurrentImageId();
    if (!first || !shown) return;
    setTimeout(() => {
      const values = cache.getImage(shown)?.getPixelData();
      if (this.series !== series || !this.isStack() || volumeLoading() || !values) return;
      void warmVolumeShader(this.engine, { columns: first.columns, rows: first.rows, slices: imageIds.length, modality: first.modality, kind: exactKindOf(values) });
    }, WARMUP_AFTER_MS);
  }

  private sliceInfo(): PlaneSlice {
    const viewport = this.viewport();
    if (!viewport) return { numberOfSlices: 0, imageIndex: 0, step: 1 };
    if (this.isStack()) {
      return { numberOfSlices: this.imageIds.length, imageIndex: (viewport as Types.IStackViewport).getCurrentImageIdIndex(), step: 1 };
    }
    const volume = viewport as Types.IVolumeViewport;
    const geometry = volume.getImageData();
    const { focalPoint, viewPlaneNormal } = volume.getCamera();
    if (!geometry || !focalPoint || !viewPlaneNormal) return { numberOfSlices: volume.getNumberOfSlices(), imageIndex: volume.getSliceIndex(), step: 1 };
    return planeSlice(geometry, focalPoint, viewPlaneNormal, this.stackRun());
  }

  // From the stack's first image to its last one, in patient space.
  private stackRun(): number[] | null {
    const first = instanceOf(this.imageIds[0] ?? "")?.position;
    const last = instanceOf(this.imageIds[this.imageIds.length - 1] ?? "")?.position;
    return first?.length === 3 && last?.length === 3 ? last.map((v, i) => v - first[i]) : null;
  }

  index(): number {
    return this.sliceInfo().imageIndex;
  }

  count(): number {
    return this.sliceInfo().numberOfSlices;
  }

  async setIndex(index: number): Promise<void> {
    const viewport = this.viewport();
    if (!viewport) return;
    const { numberOfSlices, imageIndex, step } = this.sliceInfo();
    const target = Math.max(0, Math.min(numberOfSlices - 1, index));
    if (target === imageIndex) return;
    if (this.isStack()) await (viewport as Types.IStackViewport).setImageIdIndex(target);
    else (viewport as Types.IVolumeViewport).scroll(step * (target - imageIndex));
  }

  // Where the reader is: the point at the middle of the picture, on the slice shown.
  centre(): Types.Point3 | undefined {
    return this.viewport()?.getCamera().focalPoint;
  }

  // The image point under the middle of the picture: the centre, brought into the image
  // (a stack's shown image, a plane's volume) where a pan took it off.
  imageCentre(): Types.Point3 | undefined {
    const centre = this.centre();
    const data = this.viewport()?.getImageData();
    if (!centre || !data?.imageData) return centre;
    const index = utilities.transformWorldToIndexContinuous(data.imageData, centre) as Types.Point3;
    const inside = index.map((v, i) => Math.min(Math.max(v, 0), Math.max(data.dimensions[i] - 1, 0))) as Types.Point3;
    return utilities.transformIndexToWorld(data.imageData, inside) as Types.Point3;
  }

  // The picture's zoom, pan, rotation and flips.
  presentation(): Types.ViewPresentation | undefined {
    return this.viewport()?.getViewPresentation();
  }

  // Whether the picture is shown inverted (as a MONOCHROME1 image opens, or by the tool).
  inverted(): boolean | undefined {
    return this.viewport()?.getProperties()?.invert;
  }

  // The stack's image whose plane lies nearest `point`; undefined without positions.
  imageNearest(point: Types.Point3): number | undefined {
    const instances = this.imageIds.map((id) => instanceOf(id));
    const orientation = instances[0]?.orientation;
    if (!orientation || orientation.length !== 6 || instances.some((i) => i?.position.length !== 3)) return undefined;
    const [r, c] = [orientation.slice(0, 3), orientation.slice(3)];
    const normal = [r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]];
    return nearestImage(instances.map((i) => i!.position), normal, point);
  }

  // Moves a volume plane to its slice nearest world point `point`.
  private sliceThrough(point: Types.Point3): void {
    const volume = this.viewport() as Types.IVolumeViewport | undefined;
    const camera = volume?.getCamera();
    const geometry = volume?.getImageData();
    if (!volume || !geometry || !camera?.focalPoint || !camera.viewPlaneNormal) return;
    const { focalPoint, viewPlaneNormal } = camera;
    const depth = [0, 1, 2].reduce((sum, i) => sum + (point[i] - focalPoint[i]) * viewPlaneNormal[i], 0);
    // A point half-way between two slices leaves the plane on the one it is on.
    const slices = Math.abs(depth) / sliceSpacing(geometry, viewPlaneNormal);
    const steps = Math.sign(depth) * Math.ceil(slices - 0.5 - 1e-6);
    if (steps !== 0) volume.scroll(steps);
  }

  scrollBy(delta: number): Promise<void> {
    return this.setIndex(this.index() + delta);
  }

  // The image id of what a stack shows now; a volume plane has none.
  currentImageId(): string | undefined {
    const viewport = this.viewport();
    if (!viewport) return undefined;
    if (this.isStack()) return (viewport as Types.IStackViewport).getCurrentImageId();
    return undefined;
  }

  // The acquired image this pane stands on: a stack's image shown, or the one whose plane
  // lies nearest a volume plane's slice (the series' first where positions are unknown).
  standingImageId(): string | undefined {
    if (this.root.classList.contains("loading")) return this.opening.imageId;
    if (this.isStack()) return this.currentImageId();
    const centre = this.imageCentre();
    const index = centre ? this.imageNearest(centre) : undefined;
    return this.imageIds[index ?? 0];
  }

  windowRange(): { center: number; width: number } | undefined {
    const viewport = this.viewport();
    const range = viewport?.getProperties()?.voiRange;
    if (!range) return undefined;
    const { windowCenter, windowWidth } = utilities.windowLevel.toWindowLevel(range.lower, range.upper);
    return { center: windowCenter, width: windowWidth };
  }

  setWindow(center: number, width: number): void {
    const viewport = this.viewport();
    if (!viewport) return;
    viewport.setProperties({ voiRange: utilities.windowLevel.toLowHighRange(width, center) });
    viewport.render();
  }

  rotate(degrees: number): void {
    const viewport = this.viewport();
    if (!viewport) return;
    const current = viewport.getViewPresentation().rotation ?? 0;
    viewport.setViewPresentation({ rotation: (current + degrees + 360) % 360 });
    viewport.render();
  }

  flip(horizontal: boolean): void {
    const viewport = this.viewport();
    if (!viewport) return;
    const camera = viewport.getCamera();
    if (horizontal) viewport.setCamera({ flipHorizontal: !camera.flipHorizontal });
    else viewport.setCamera({ flipVertical: !camera.flipVertical });
    viewport.render();
  }

  invert(): void {
    const viewport = this.viewport();
    if (!viewport) return;
    viewport.setProperties({ invert: !this.inverted() });
    viewport.render();
  }

  reset(): void {
    const viewport = this.viewport();
    if (!viewport) return;
    viewport.resetProperties?.();
    viewport.resetCamera();
    viewport.render();
  }

  zoomBy(factor: number): void {
    const viewport = this.viewport();
    if (!viewport) return;
    viewport.setZoom(viewport.getZoom() * factor);
    viewport.render();
  }

  // Fits this and every other picture to its element's size (see resizeViewports).
  resize(): void {
    resizeViewports(this.engine);
  }

  // Fits the picture to the element's size anew once the layout has settled (a change
  // of the layout, where a kept zoom would crop the picture or leave it small); the
  // window, slice, rotation and flips stay.
  refit(): void {
    refitting.add(this);
    this.resize();
  }

  // The engine neither resizes nor draws a pane without room, and the marks drawn while
  // it had none were laid out in no room (their text at the top left): a pane seen again
  // at its old size is drawn again, its marks with it.
  drawIfSeenAgain(): void {
    const unseen = this.element.clientWidth === 0 || this.element.clientHeight === 0;
    if (this.unseen && !unseen) this.viewport()?.render();
    this.unseen = unseen;
  }

  // What a fit keeps of the view; nothing while it loads or while its screen is hidden
  // (a pan measured on an empty canvas means nothing).
  viewState() {
    const viewport = this.viewport();
    if (!viewport || this.root.classList.contains("loading") || !viewport.getDefaultActor()) return undefined;
    if (this.element.clientWidth === 0 || this.element.clientHeight === 0) return undefined;
    return { presentation: viewport.getViewPresentation(), focalPoint: viewport.getCamera().focalPoint! };
  }

  private elementSize(): string {
    return `${this.element.clientWidth}x${this.element.clientHeight}`;
  }

  fit(view: NonNullable<ReturnType<ViewportPane["viewState"]>>, anew: boolean): void {
    const viewport = this.viewport();
    const size = this.elementSize();
    if (!viewport || (!anew && size === this.fittedSize)) return;
    this.fittedSize = size;
    const { rotation, flipHorizontal, flipVertical } = view.presentation;
    viewport.resetCamera();
    viewport.setViewPresentation(anew ? { rotation, flipHorizontal, flipVertical } : view.presentation);
    // The reset centred the volume's middle slice: back along the normal to the one shown.
    const { focalPoint, position, viewPlaneNormal } = viewport.getCamera();
    const depth = [0, 1, 2].reduce((sum, i) => sum + (view.focalPoint[i] - focalPoint![i]) * viewPlaneNormal![i], 0);
    const along = (point: Types.Point3): Types.Point3 => [0, 1, 2].map((i) => point[i] + depth * viewPlaneNormal![i]) as Types.Point3;
    viewport.setCamera({ focalPoint: along(focalPoint!), position: along(position!) });
    viewport.render();
  }

  // Resolves once the canvas holds the picture of the viewport as it is now. The engine
  // draws at the next animation frame, so until then the canvas keeps the picture of
  // before the last change (or none, just after a resize cleared it).
  drawn(): Promise<void> {
    const viewport = this.viewport();
    if (!viewport) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = () => {
        this.element.removeEventListener(Enums.Events.IMAGE_RENDERED, done);
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(() => {
        this.element.removeEventListener(Enums.Events.IMAGE_RENDERED, done);
        reject(new Error("The viewport did not draw its image in time."));
      }, DRAW_WAIT_MS);
      this.element.addEventListener(Enums.Events.IMAGE_RENDERED, done);
      viewport.render();
    });
  }

  // The top overlays: the patient and series, the plane and phase.
  private describe(): void {
    const series = this.series;
    if (!series) return;
    const first = series.instances[0];
    // The study's date tells two compared studies of one patient apart.
    setCornerLines(this.overlayTopLeft, [{ text: first?.patientName ?? "", shorten: true }, { text: series.modality + " · " + (series.description || "Series") },
      { text: formatDicomDate(first?.studyDate ?? ""), whole: true, extra: true }]);
    const planeName = this.plane === "stack" ? "" : this.plane[0].toUpperCase() + this.plane.slice(1);
    const phaseText = series.temporal ? `Phase ${this.phase + 1} of ${series.temporal.phases}` : "";
    setText(this.overlayTopRight, [planeName, phaseText].filter(Boolean).join("\n"));
  }

  refreshOverlays(): void {
    // What loads is named already; the viewport in between knows nothing of it yet.
    if (this.root.classList.contains("loading")) return;
    const series = this.series;
    const viewport = this.viewport();
    if (!series || !viewport) {
      for (const o of [this.overlayTopLeft, this.overlayTopRight, this.overlayBottomLeft, this.overlayBottomRight]) setCornerLines(o, []);
      this.markers.update(undefined);
      this.layers.update(undefined, this.element);
      return;
    }
    this.describe();
    const { numberOfSlices, imageIndex, step } = this.sliceInfo();
    this.showSliceLines(imageLine(imageIndex, numberOfSlices));
    if (this.slider.value !== String(imageIndex)) this.slider.value = String(imageIndex);
    // The wheel steps through the images as the keys do, whichever way a flip turned the
    // camera that Cornerstone's scroll follows.
    if (this.wheelInverted !== step < 0) {
      this.wheelInverted = step < 0;
      this.toolGroup.setToolConfiguration(StackScrollTool.toolName, { invert: this.wheelInverted });
    }
    const window = this.windowRange();
    const zoom = viewport.getZoom();
    setCornerLines(this.overlayBottomRight, [{ text: window ? formatWindow(window).split(/ (?=L )/) : "" }, { text: `Zoom ${zoom.toFixed(2)}×` }]);
    this.markers.update(viewport);
    this.layers.update(viewport, this.element);
  }

  // The image's number, where the slice lies and how thick it is, and the value under
  // the pointer (kept while the pointer rests and the image changes under it).
  private showSliceLines(image: string[]): void {
    const place = this.slicePlace();
    const value = this.pointer ? this.pointerValue(this.pointer) : "";
    setCornerLines(this.overlayBottomLeft, [{ text: image },
      { text: place.location === undefined ? "" : `Loc ${millimetres(place.location)}`, extra: true },
      { text: place.thickness === undefined ? "" : `Thick ${millimetres(place.thickness)}`, extra: true },
      { text: value }]);
  }

  // The slice's position along its normal (the table position of an axial one, as the
  // scanner gives it) and, for an acquired image, its thickness.
  private slicePlace(): { location?: number; thickness?: number } {
    const viewport = this.viewport();
    if (!viewport) return {};
    if (this.isStack()) {
      const instance = instanceOf(this.currentImageId() ?? "");
      if (!instance) return {};
      return { location: instance.sliceLocation ?? alongNormal(instance.position, instance.orientation), thickness: instance.sliceThickness ?? undefined };
    }
    const focal = viewport.getCamera().focalPoint;
    const axis = { axial: 2, coronal: 1, sagittal: 0 }[this.plane as Exclude<Plane, "stack">];
    return { location: focal?.[axis] };
  }

  private pointerValue(canvas: Types.Point2): string {
    const viewport = this.viewport();
    const value = viewport && !this.root.classList.contains("loading") ? valueUnderPointer(viewport, canvas) : undefined;
    if (value === undefined) return "";
    const unit = instanceOf(this.currentImageId() ?? this.imageIds[0] ?? "")?.intensityUnit === "HU" ? " HU" : "";
    return `Value ${utilities.roundNumber(value)}${unit}`;
  }

  private followPointer(event: MouseEvent | null): void {
    const box = this.element.getBoundingClientRect();
    this.pointer = event ? [event.clientX - box.left, event.clientY - box.top] : null;
    if (this.root.classList.contains("loading") || !this.viewport()) return;
    const { numberOfSlices, imageIndex } = this.sliceInfo();
    this.showSliceLines(imageLine(imageIndex, numberOfSlices));
  }

  // The other planes' lines where they cut this one now, clear of the edges' letters.
  drawLines(): void {
    this.lines.draw();
    this.lines.keepOff(this.markers.boxes(this.lines.root.getBoundingClientRect()));
  }

  // Draws the image layers again (after one was put or taken away).
  redrawLayers(): void {
    if (this.root.classList.contains("loading")) return;
    this.layers.update(this.series ? this.viewport() : undefined, this.element);
  }

  // The segmentation's labels over this viewport, or none.
  setLabels(overlay: LabelOverlay | null): void {
    this.labels.set(overlay);
    this.paintLabels();
  }

  paintLabels(): void {
    if (this.root.classList.contains("loading")) return;
    this.labels.paint(this.viewport(), this.series, this.isStack() ? this.index() : null);
  }

  // A stack that leaves its viewport stops loading ahead and drops its queued loads,
  // which would otherwise take the page's thread from what replaces it (MPR's volume);
  // showing the stack again starts its prefetch anew.
  private stopPrefetch(): void {
    if (this.viewport()?.type !== Enums.ViewportType.STACK) return;
    toolUtilities.stackPrefetch.disable(this.element);
    // That drops every stack's queued loads; the other stacks queue theirs again.
    for (const other of panes) if (other !== this && other.viewport()?.type === Enums.ViewportType.STACK) toolUtilities.stackPrefetch.enable(other.element);
  }

  // Its volume is let go by the next release (see volume_holders.ts), not here: a change
  // of layout from planes to planes keeps it.
  destroy(): void {
    this.shows.next();
    panes.delete(this);
    refitting.delete(this);
    holdVolume(this, null);
    this.sizeWatch.disconnect();
    if (this.engine.getViewport(this.id)) {
      this.stopPrefetch();
      this.engine.disableElement(this.id);
    }
    ToolGroupManager.destroyToolGroup(this.id + "-tools");
    this.root.remove();
    emptyCanvases(this.root);
  }
}
