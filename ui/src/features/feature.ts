// What a feature of the page gives main.ts, which composes them: the screen it fills,
// the places it offers other features' panels, its panels, what it does when a screen
// shows, and the keyboard actions it answers. Features reach each other only through
// the services (viewer, workspace, library, reports) they are made with.
import type { Action } from "../lib/shortcuts";
import type { CaptureStore } from "../services/captures";
import type { LibraryService } from "../services/library_service";
import type { ReportService } from "../services/report_service";
import type { ViewerService } from "../services/viewer_service";
import type { ExecutorTable, ViewerToolService } from "../services/viewer_tools";
import type { WorkspaceService } from "../services/workspace_service";

export type Screen = "library" | "viewer" | "ai" | "local-models" | "mcp" | "settings";

// Where a panel goes: the end of the library's toolbar; the viewer's tool group after
// the window presets, the end of its toolbar, and the row right of the viewports; the
// end of Settings › AI, where its advanced settings go, and its part for this computer,
// where the models it needs are downloaded.
export type Slot = "library-tools" | "viewer-tools" | "viewer-toolbar" | "viewer-side" | "ai-advanced" | "ai-local";

export interface Panel {
  name: string;
  slot: Slot;
  root: HTMLElement;
  // A side panel's toggle: a panel open when the page stopped opens again by it once the
  // reloaded page is back (panel_row.ts).
  toggle?: HTMLElement;
}

export interface Feature {
  readonly name: string;
  // The screen it fills and how each of its places takes a panel.
  readonly screen?: Screen;
  readonly slots?: Partial<Record<Slot, (root: HTMLElement) => void>>;
  readonly panels?: Panel[];
  // Once every panel is in place, after the first screen is shown.
  start?(): void;
  // Each time `screen` is shown.
  shown?(screen: Screen): void;
  // A keyboard action on the screen shown; true when the feature took it.
  act?(action: Action): boolean;
  // The window is closing: what the feature keeps for a pause is saved now.
  beforeClose?(): void;
  // The executors of the viewer tools whose behaviour the feature owns.
  tools?(context: FeatureContext): ExecutorTable;
}

// What every feature is made with: the services and the way to another screen.
export interface FeatureContext {
  readonly viewer: ViewerService;
  readonly workspace: WorkspaceService;
  readonly library: LibraryService;
  // The study's report, as the reports feature opens it for the others.
  readonly reports: ReportService;
  // The viewer tool calls of agents and their captures.
  readonly agent: ViewerToolService;
  readonly captures: CaptureStore;
  show(screen: Screen): void;
  shown(): Screen;
  // The element of `screen` in the page.
  screenRoot(screen: Screen): HTMLElement;
}
