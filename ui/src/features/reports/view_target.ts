// The view an observation is made on: taken from the active viewport, and shown again
// in the viewer (its study and series first) when the user follows it.
import type { StudySummary } from "../../imaging/types";
import type { ViewerScreen } from "../viewer/viewer_screen";
import type { ViewportPane } from "../viewer/viewport_pane";
import { locate, paneView, showView } from "../viewer/view_state";
import type { SavedView } from "./report_record";

export function currentView(pane: ViewportPane | undefined): SavedView | null {
  return pane ? paneView(pane) : null;
}

// False when the library no longer has the view's image.
export async function showInViewer(viewer: ViewerScreen, studies: StudySummary[], view: SavedView): Promise<boolean> {
  const place = locate(studies, view.target);
  if (!place) return false;
  await viewer.open(place.study, place.series);
  const pane = viewer.activePane();
  return pane ? showView(pane, studies, view) : false;
}
