// The one way the features reach the viewer: what its viewports show, opening a study
// or series, going to an image, the tool, window, transform and layout, a view captured
// and applied, the picture as shown, and the marks drawn over the images. The viewer
// feature implements it; no other feature holds a viewport.
import type { SeriesSummary, StudySummary } from "../imaging/types";
import type { ImagePlace } from "./image_place";
import type { ViewSummary } from "./view_summary";
import type { Annotation, AnnotationToolName, Display, ImageReference, SavedView } from "./workspace_records";

export type Plane = "stack" | "axial" | "coronal" | "sagittal";
export type DragTool = "WindowLevel" | "Pan" | "Zoom" | "PlanarRotate";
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

// What one viewport shows.
export interface PaneShown {
  series: SeriesSummary | null;
  plane: Plane;
  phase: number;
}

// The picture of a viewport as the user sees it, marks included, as a PNG.
export interface Picture {
  name: string; // a file name from the series and the image number
  base64: string;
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
  selected(): string[];
  select(id: string): void;
  // What the mark measures, as its image shows it.
  valueText(record: Annotation): string;
  // Calls `listener` while marks are drawn or edited; returns what stops it.
  onChange(listener: () => void): () => void;
}

export interface ViewerService {
  readonly marks: MarksService;
  currentStudy(): StudySummary | null;
  // The viewports shown, in order (three in MPR), and which one is active.
  panes(): PaneShown[];
  activeIndex(): number;
  active(): PaneShown | undefined;
  setActive(index: number): void;

  // Opens `series` of `study` in the active viewport: at `view` where given (drawn once,
  // at that view), else from its middle image, or there when the view's image is gone.
  open(study: StudySummary, series: SeriesSummary, view?: SavedView): Promise<void>;
  // Shows `place` in the active viewport: the stack of its phase, at its image.
  goTo(place: ImagePlace): Promise<void>;
  scrollBy(delta: number): Promise<void>;
  first(): Promise<void>;
  last(): Promise<void>;
  stepPhase(delta: number): Promise<void>;
  setPlane(plane: Plane | "mpr"): Promise<void>;
  setLayout(count: number): Promise<void>;

  setTool(tool: PrimaryTool): void;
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
  seriesListShown(): boolean;
  showSeriesList(shown: boolean): void;

  // The view of viewport `index` (the active one by default) as the workspace keeps it;
  // a volume plane stands on its series' first image.
  captureView(index?: number): SavedView | null;
  // The image a stack viewport shows; null on a volume plane.
  shownImage(index?: number): ImageReference | null;
  // Shows `view` in viewport `index`: its series at its image, then its display. False
  // when the library no longer has the image.
  applyView(view: SavedView, studies: StudySummary[], index?: number): Promise<boolean>;
  // Puts `display` (window, zoom, pan, turn, flips, invert) on viewport `index` (the
  // active one by default) as it is, its image kept.
  applyDisplay(display: Display, index?: number): void;
  // The active viewport's picture; throws when it shows none.
  capturePicture(): Promise<Picture>;
  // What the viewer shows, as the assistant is told with each message, `screen` being
  // the screen the page shows.
  viewSummary(screen: string): ViewSummary;

  // Keeps the viewer's study in step with the library (a removed study closes).
  studiesChanged(studies: StudySummary[]): void;
  // Calls `listener` on every change of what a viewport shows (image, layout, series).
  onViewChanged(listener: () => void): () => void;
  // Calls `listener` when the viewer shows another study, or none.
  onStudyChanged(listener: () => void): () => void;
}
