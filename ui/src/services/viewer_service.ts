// The one way the features reach the viewer: what its viewports show, opening a study
// or series, going to an image, the tool, window, transform and layout, a view captured
// and applied, the picture as shown, and the marks drawn over the images. The viewer
// feature implements it; no other feature holds a viewport.
import type { SeriesSummary, StudySummary } from "../imaging/types";
import type { ImagePlace } from "./image_place";
import type { LabelOverlay, SurfaceView } from "./label_display";
import type { StudyAliases, ViewReport, ViewSummary } from "./view_summary";
import type { Annotation, AnnotationToolName, Display, ImageReference, SavedView } from "./workspace_records";

export type Plane = "stack" | "axial" | "coronal" | "sagittal";
export type DragTool = "WindowLevel" | "Pan" | "Zoom" | "PlanarRotate" | "StackScroll";
// What the primary button does: a drag tool or a mark tool.
export type PrimaryTool = DragTool | AnnotationToolName;

// How the toolbar and the marks list name each mark tool.
export const ANNOTATION_TITLES: Record<AnnotationToolName, string> = {
  Length: "Length",
  Angle: "Angle",
  EllipticalROI: "Ellipse",
  Probe: "Probe",
  ArrowAnnotate: "Arrow",
  Label: "Label",
  NumberedPoint: "Point",
};

// How the viewports are laid out: one view, two side by side, or MPR's three planes of
// one series, a mode of its own (never told by counting viewports).
export type Layout = "one" | "two" | "mpr";

// What one viewport shows: its series, plane and phase, and the acquired image it stands
// on (a stack's image shown; a plane's, the acquired image nearest its slice).
export interface PaneShown {
  series: SeriesSummary | null;
  plane: Plane;
  phase: number;
  image: ImageReference | null;
}

// What the viewer shows, as one value: the study, the layout, each viewport's series and
// image, and which viewport is active. Every pane kind and panel that follows the viewer
// reads it (`shown()`) when it changes (`onViewChanged`), and nothing else.
export interface ViewerShown {
  study: StudySummary | null;
  layout: Layout;
  panes: PaneShown[];
  active: number;
}

// What brings the viewer back to a value it showed, as the workspace keeps it: the
// layout, each viewport's view (MPR's three planes each their own, the axial plane's
// standing on its image) and the active viewport.
export interface ShownViews {
  layout: Layout;
  views: SavedView[];
  active: number;
}

// The picture of a viewport as the user sees it, marks included, as a PNG.
export interface Picture {
  name: string; // a file name from the series and the image number
  base64: string;
}

// Where a capture lies in patient space: the world point of its top-left corner and
// the steps across its full width and down its full height, so that a point given in
// the capture's own [0, 1] coordinates finds its place on the image.
export interface CapturePlace {
  origin: [number, number, number];
  across: [number, number, number];
  down: [number, number, number];
  normal: [number, number, number];
  up: [number, number, number];
}

// The active viewport captured: its picture, its view, and where the picture lies
// (none on a volume plane, whose marks would not lie on one acquired image).
export interface Capture {
  picture: Picture;
  view: SavedView;
  place: CapturePlace | null;
}

// Where a viewport stands in its stack: 0-based image and the images of the stack.
export interface StackPosition {
  index: number;
  count: number;
}

// The marks over the images, kept one with the workspace's annotation list.
export interface MarksService {
  setStudies(studies: StudySummary[]): void;
  // Draws the workspace's list again (after a load), forgetting the undo steps.
  reload(): void;
  canUndo(): boolean;
  canRedo(): boolean;
  undo(): void;
  redo(): void;
  remove(id: string): void;
  // Adds `record`, or puts it in place of the record with its id: saved and undoable
  // like the user's own drawing.
  put(record: Annotation): void;
  selected(): string[];
  select(id: string): void;
  // Takes the edits of marks still being dragged into the list now (the window closes).
  takePendingEdits(): void;
  // What the mark measures, as its image shows it.
  valueText(record: Annotation): string;
  // Calls `listener` while marks are drawn or edited; returns what stops it.
  onChange(listener: () => void): () => void;
}

// A picture that another feature draws over one image (and frame) while a viewport shows
// it, in that image's pixel coordinates: (0, 0) is the top-left corner of the first
// pixel, (columns, rows) the bottom-right corner of the last.
export interface ImageLayer {
  instanceUID: string;
  frame: number;
  // Draws on a canvas over the viewport; `toCanvas` takes an image point to the canvas.
  draw(context: CanvasRenderingContext2D, toCanvas: (x: number, y: number) => [number, number]): void;
}

export interface ViewerService {
  readonly marks: MarksService;
  // What the viewer shows (see `ViewerShown`); the helpers below read it.
  shown(): ViewerShown;
  currentStudy(): StudySummary | null;
  // The viewports shown, in order (three in MPR), and which one is active.
  panes(): PaneShown[];
  activeIndex(): number;
  active(): PaneShown | undefined;
  setActive(index: number): void;
  // The keyboard's focus on the active viewport, and whether a viewport has it (a key
  // that removes acts only there).
  focus(): void;
  focused(): boolean;

  // Opens `series` of `study` in the active viewport: at `view` where given (drawn once,
  // at that view), else from its middle image, or there when the view's image is gone;
  // in MPR's three planes through that image, in its window and inversion, where `layout`
  // is "mpr" and the series forms a volume.
  open(study: StudySummary, series: SeriesSummary, view?: SavedView, layout?: Layout): Promise<void>;
  // Shows `place` in the active viewport: the stack of its phase, at its image.
  goTo(place: ImagePlace): Promise<void>;
  scrollBy(delta: number): Promise<void>;
  // The 0-based image `index` of the active viewport's stack.
  goToIndex(index: number): Promise<void>;
  // Phase `phase` (0-based) of a series over time, at the image shown.
  showPhase(phase: number): Promise<void>;
  first(): Promise<void>;
  last(): Promise<void>;
  stepPhase(delta: number): Promise<void>;
  setPlane(plane: Plane | "mpr"): Promise<void>;
  setLayout(count: number): Promise<void>;

  setTool(tool: PrimaryTool): void;
  tool(): PrimaryTool;
  setWindow(center: number, width: number): void;
  // The CT window preset of digit `key`.
  applyPreset(key: string): void;
  rotate(degrees: number): void;
  flip(horizontal: boolean): void;
  invert(): void;
  reset(): void;
  zoomBy(factor: number): void;
  toggleTags(): void;
  // Fits the viewports to their elements once the page's layout has settled.
  refit(): void;
  // Fits the active viewport's picture to its element anew.
  fit(): void;
  seriesListShown(): boolean;
  showSeriesList(shown: boolean): void;
  // The image details: the DICOM tags of the image shown.
  detailsShown(): boolean;
  showDetails(shown: boolean): void;

  // The view of viewport `index` (the active one by default) as the workspace keeps it;
  // a volume plane stands on its series' first image.
  captureView(index?: number): SavedView | null;
  // The image a stack viewport shows; null on a volume plane.
  shownImage(index?: number): ImageReference | null;
  // Shows `view` in viewport `index`: its series at its image, then its display. False
  // when the library no longer has the image.
  applyView(view: SavedView, studies: StudySummary[], index?: number): Promise<boolean>;
  // Shows `value` whatever the viewer shows now: its layout at once (compare's second view
  // of any study, MPR through the axial plane's image), each view at its image and
  // display, its active viewport. The one way a saved value comes back. False when the
  // library no longer has its first view's image.
  showValue(value: ShownViews, studies: StudySummary[]): Promise<boolean>;
  // Puts `display` (window, zoom, pan, turn, flips, invert) on viewport `index` (the
  // active one by default) as it is, its image kept.
  applyDisplay(display: Display, index?: number): void;
  // The active viewport's picture; throws when it shows none.
  capturePicture(): Promise<Picture>;
  // The same with its view and place; throws when it shows none.
  capture(): Promise<Capture>;
  // Where viewport `index` (the active one by default) is in its stack; null when empty.
  position(index?: number): StackPosition | null;
  // What puts the viewer back as it is now: study, layout, each viewport's view, the
  // active viewport, the tool and the playback.
  snapshot(): () => Promise<void>;

  // Cine: the active viewport steps through its images (or, for a series over time,
  // its phases at the image shown) at `rate()` frames a second, from the end back to
  // the start.
  play(): void;
  pause(): void;
  playing(): boolean;
  rate(): number;
  onPlaybackChanged(listener: () => void): () => void;

  // What the viewer shows (the view object), `screen` being the screen the page shows:
  // the assistant is told it with each message, and the viewer tools answer it.
  viewSummary(screen: string): ViewSummary;
  // The session's aliases of the studies and series that the view object names.
  readonly aliases: StudyAliases;
  // Where the view object's report comes from (the reports feature holds it).
  describeReport(source: () => ViewReport | null): void;

  // Draws `overlay` over every viewport that shows its series (stack and planes alike);
  // null takes it away.
  showLabels(overlay: LabelOverlay | null): void;
  // Draws the overlay again after its colours, visibility or opacity changed.
  redrawLabels(): void;
  // A 3D view of surfaces in `element`, which the caller places and removes.
  surfaceView(element: HTMLDivElement): SurfaceView;

  // Keeps the viewer's study in step with the library (a removed study closes).
  studiesChanged(studies: StudySummary[]): void;
  // Puts the layer `name` over its image in every stack viewport that shows it (null takes
  // it away); the viewer draws it again after each change of the view.
  setImageLayer(name: string, layer: ImageLayer | null): void;
  // The one change event of `shown()`: calls `listener` on every change of what the viewer
  // shows (study, layout, a viewport's series or image, the active viewport).
  onViewChanged(listener: () => void): () => void;
  // The same event, told only when `shown().study` is another study, or none.
  onStudyChanged(listener: () => void): () => void;
}
