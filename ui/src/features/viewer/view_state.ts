// A viewport's view as the workspace keeps it (`SavedView`: the image and its display)
// and back again.
import type { Types } from "@cornerstonejs/core";
import { parseFrameImageId } from "../../imaging/image_ids";
import type { SeriesSummary, StudySummary } from "../../imaging/types";
import { locate } from "../../services/image_place";
import type { CapturePlace } from "../../services/viewer_service";
import type { ViewPlace, ViewportPane } from "./viewport_pane";
import { type Display, type ImageReference, LIMITS, type SavedView } from "../../services/workspace_records";

export function paneTarget(pane: ViewportPane): ImageReference | null {
  const series = pane.series;
  if (!series) return null;
  const imageId = pane.standingImageId();
  const frame = imageId ? parseFrameImageId(imageId) : null;
  // A plane still loading stands on its series' first image.
  const instance = frame ? series.instances.find((i) => i.sopUID === frame.sopUid) : series.instances[0];
  if (!instance) return null;
  return { studyUID: instance.studyUID, seriesUID: instance.seriesUID, instanceUID: instance.sopUID, frame: frame?.frame ?? 1 };
}

export function paneDisplay(pane: ViewportPane): Display | undefined {
  const opening = pane.openingView();
  if (opening) return openingDisplay(opening.at);
  const viewport = pane.viewport();
  const window = pane.windowRange();
  if (!viewport || !window || !(window.width > 0) || !Number.isFinite(window.center)) return undefined;
  const camera = viewport.getCamera();
  const pan = viewport.getPan();
  const zoom = Math.min(LIMITS.zoomMax, Math.max(LIMITS.zoomMin, viewport.getZoom()));
  return {
    width: window.width,
    center: window.center,
    zoom: Number.isFinite(zoom) ? zoom : 1,
    pan: [Number.isFinite(pan[0]) ? pan[0] : 0, Number.isFinite(pan[1]) ? pan[1] : 0],
    rotation: viewport.getViewPresentation().rotation ?? 0,
    invert: Boolean(viewport.getProperties()?.invert),
    flipH: Boolean(camera.flipHorizontal),
    flipV: Boolean(camera.flipVertical),
  };
}

// A pane still loading is in the window, inversion, zoom and turn it opens in, unpanned
// (the presentation's pan is in other units); none when it opens in its series' own
// window, not known yet.
function openingDisplay(at: ViewPlace | undefined): Display | undefined {
  const window = at?.window;
  if (!window || !(window.width > 0) || !Number.isFinite(window.center)) return undefined;
  const shown = at.presentation;
  return { width: window.width, center: window.center, zoom: shown?.zoom ?? 1, pan: [0, 0],
    rotation: shown?.rotation ?? 0, invert: Boolean(at.invert), flipH: Boolean(shown?.flipHorizontal), flipV: Boolean(shown?.flipVertical) };
}

export function paneView(pane: ViewportPane): SavedView | null {
  const target = paneTarget(pane);
  if (!target) return null;
  const display = paneDisplay(pane);
  return display ? { target, display } : { target };
}

export function applyDisplay(pane: ViewportPane, display: Display): void {
  const viewport = pane.viewport();
  if (!viewport) return;
  viewport.setCamera({ flipHorizontal: display.flipH, flipVertical: display.flipV });
  viewport.setViewPresentation({ rotation: display.rotation });
  viewport.setZoom(display.zoom);
  viewport.setPan(display.pan as Types.Point2);
  viewport.setProperties({ invert: display.invert });
  pane.setWindow(display.center, display.width);
}

// The world point at the middle of the image `target` names in `series` (of a multi-frame
// image, its first frame's).
export function imagePoint(series: SeriesSummary, target: ImageReference): Types.Point3 | undefined {
  const image = series.instances.find((i) => i.sopUID === target.instanceUID);
  const { position: p, orientation: o, spacing, rows, columns } = image ?? {};
  if (!p || !o || !spacing || p.length !== 3 || o.length !== 6 || spacing.length !== 2) return undefined;
  // Along a row by the column spacing, down a column by the row spacing.
  const across = (columns! / 2) * spacing[1], down = (rows! / 2) * spacing[0];
  return [0, 1, 2].map((i) => p[i] + o[i] * across + o[3 + i] * down) as Types.Point3;
}

// Shows `view` in `pane`: its series at its image, then its display.
export async function showView(pane: ViewportPane, studies: StudySummary[], view: SavedView): Promise<boolean> {
  const place = locate(studies, view.target);
  if (!place) return false;
  await pane.show(place.series, "stack", place.phase, place.index);
  if (view.display) applyDisplay(pane, view.display);
  pane.viewport()?.render();
  return true;
}

// Where the picture of a stack viewport lies in patient space (see `CapturePlace`).
export function capturePlace(pane: ViewportPane): CapturePlace | null {
  const viewport = pane.viewport();
  const canvas = viewport?.canvas;
  if (!viewport || !canvas || canvas.clientWidth === 0 || canvas.clientHeight === 0) return null;
  const origin = viewport.canvasToWorld([0, 0]);
  const right = viewport.canvasToWorld([canvas.clientWidth, 0]);
  const bottom = viewport.canvasToWorld([0, canvas.clientHeight]);
  const { viewPlaneNormal, viewUp } = viewport.getCamera();
  const v = (p: ArrayLike<number>): [number, number, number] => [p[0], p[1], p[2]];
  const minus = (a: ArrayLike<number>, b: ArrayLike<number>): [number, number, number] => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  return { origin: v(origin), across: minus(right, origin), down: minus(bottom, origin), normal: v(viewPlaneNormal ?? [0, 0, 1]), up: v(viewUp ?? [0, -1, 0]) };
}
