// The view an observation is made on: taken from the active viewport, and shown again
// when the user follows it.
import type { Types } from "@cornerstonejs/core";
import { instanceOf } from "../imaging/cornerstone_loader";
import { parseFrameImageId } from "../imaging/image_ids";
import type { StudySummary } from "../imaging/types";
import type { ViewerScreen } from "../screens/viewer_screen";
import type { ViewportPane } from "../viewer/viewport_pane";
import { findImage, type SavedView } from "./report_record";

// What a stack viewport shows now, with its display; none for a volume plane, which
// shows no one image.
export function currentView(pane: ViewportPane | undefined): SavedView | null {
  const imageId = pane?.currentImageId();
  const frame = imageId ? parseFrameImageId(imageId) : null;
  const instance = imageId ? instanceOf(imageId) : undefined;
  const viewport = pane?.viewport();
  if (!pane || !frame || !instance || !viewport) return null;
  const target = { studyUID: instance.studyUID, seriesUID: instance.seriesUID, instanceUID: instance.sopUID, frame: frame.frame };
  const window = pane.windowRange();
  const camera = viewport.getCamera();
  const pan = viewport.getPan();
  if (!window) return { target };
  return {
    target,
    display: {
      width: window.width,
      center: window.center,
      zoom: viewport.getZoom(),
      pan: [pan[0], pan[1]],
      rotation: viewport.getViewPresentation().rotation ?? 0,
      invert: Boolean(viewport.getProperties()?.invert),
      flipH: Boolean(camera.flipHorizontal),
      flipV: Boolean(camera.flipVertical),
    },
  };
}

// Opens the image of `view` in the active viewport with its display; false when the
// library no longer has it.
export async function showView(viewer: ViewerScreen, studies: StudySummary[], view: SavedView): Promise<boolean> {
  const found = findImage(studies, view.target);
  if (!found) return false;
  await viewer.open(found.study, found.series);
  const pane = viewer.activePane();
  if (!pane) return false;
  const perPhase = found.series.temporal?.slices ?? Infinity;
  const phase = Number.isFinite(perPhase) ? Math.floor(found.position / perPhase) : 0;
  const index = Number.isFinite(perPhase) ? found.position % perPhase : found.position;
  if (phase !== pane.phase || pane.plane !== "stack") await pane.show(found.series, "stack", phase, index);
  else await pane.setIndex(index);
  const display = view.display;
  const viewport = pane.viewport() as Types.IStackViewport | undefined;
  if (display && viewport) {
    pane.setWindow(display.center, display.width);
    viewport.setProperties({ invert: display.invert });
    viewport.setCamera({ flipHorizontal: display.flipH, flipVertical: display.flipV });
    viewport.setViewPresentation({ rotation: display.rotation });
    viewport.setZoom(display.zoom);
    viewport.setPan(display.pan);
    viewport.render();
  }
  return true;
}
