// The view an observation is made on, shown again in the viewer (its study and series
// first) when the user follows it.
import type { StudySummary } from "../../imaging/types";
import { locate } from "../../services/image_place";
import type { ViewerService } from "../../services/viewer_service";
import type { SavedView } from "./report_record";

// False when the library no longer has the view's image.
export async function showInViewer(viewer: ViewerService, studies: StudySummary[], view: SavedView): Promise<boolean> {
  const place = locate(studies, view.target);
  if (!place) return false;
  await viewer.open(place.study, place.series);
  return viewer.applyView(view, studies);
}
