// What the viewer's tool executors are made with: the services and the screens.
import type { CaptureStore } from "../../../services/captures";
import type { LibraryService } from "../../../services/library_service";
import type { ViewerService } from "../../../services/viewer_service";
import { type ToolCall, ToolRefusal } from "../../../services/viewer_tools";
import type { WorkspaceService } from "../../../services/workspace_service";
import type { Screen } from "../../feature";

export interface ViewerToolContext {
  viewer: ViewerService;
  library: LibraryService;
  workspace: WorkspaceService;
  captures: CaptureStore;
  show(screen: Screen): void;
  shown(): Screen;
}

// The answer of the tools that change what the viewer shows: the view after the change.
export function viewAnswer(context: ViewerToolContext) {
  return { result: context.viewer.viewSummary(context.shown()) };
}

// The active viewport's series; refuses when the viewer shows none.
export function activeSeries(context: ViewerToolContext) {
  const series = context.viewer.active()?.series;
  if (!series || !context.viewer.position()) throw new ToolRefusal("No image is open in the viewer. Open a study first.");
  return series;
}

// Puts the viewer and the screen back as they are now, should the call be abandoned.
export function keepView(context: ViewerToolContext, call: ToolCall): void {
  const screen = context.shown();
  const restore = context.viewer.snapshot();
  call.onAbandon(async () => {
    await restore();
    context.show(screen);
  });
}
