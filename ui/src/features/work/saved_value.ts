// A study's saved value read from the workspace's records (its navigation and the views
// of its series), as the viewer shows it again; and the keys under which a series' MPR
// planes keep their views. The record forms are the workspace's own: compare is a split
// navigation whose second view may be of another study, and MPR is a series whose view is
// kept a second time under its MPR key.
import type { SeriesSummary, StudySummary } from "../../imaging/types";
import { locate } from "../../services/image_place";
import type { Layout, ShownViews } from "../../services/viewer_service";
import type { Navigation, SavedView } from "../../services/workspace_records";

type SeriesViews = Record<string, SavedView>;

// The key under which a series left in MPR keeps its view a second time (its axial
// plane's), and those of its other two planes' views, each with its own display.
export const mprKey = (seriesId: string) => "mpr:" + seriesId;
export const planeKeys = [mprKey, (seriesId: string) => "mpr:coronal:" + seriesId, (seriesId: string) => "mpr:sagittal:" + seriesId];

// The view `series` was last seen in: a series opened from the library comes back so.
export function seriesView(views: SeriesViews, series: SeriesSummary): SavedView | undefined {
  const view = views[series.id];
  return view?.target.seriesUID === series.uid ? view : undefined;
}

// Whether `series` was last seen in MPR: its view is kept a second time under its MPR
// key, which goes once it is seen in a stack.
export function seriesLayout(views: SeriesViews, series: SeriesSummary): Layout | undefined {
  return views[mprKey(series.id)]?.target.seriesUID === series.uid ? "mpr" : undefined;
}

// The value a study's navigation and its series' views keep: compare's two views (the
// second of any study), MPR's three planes where the first view's series was left in
// MPR, else the one view; and the active one. `chosen`, where given, is the series the
// user chose: a view that shows none of it shows it instead, at its own view (the active
// view where that is of the chosen series' study, else the first). Null when the library
// no longer has the first view's image.
export function savedValue(nav: Navigation, views: SeriesViews, studies: StudySummary[], chosen?: SeriesSummary): ShownViews | null {
  const slots = [...nav.slots];
  if (chosen && !slots.some((slot) => slot?.target.seriesUID === chosen.uid)) {
    const at = nav.split && slots[nav.active]?.target.studyUID === chosen.instances[0]?.studyUID ? nav.active : 0;
    slots[at] = seriesView(views, chosen) ?? middleView(chosen) ?? null;
  }
  const first = slots[0];
  const place = first ? locate(studies, first.target) : null;
  if (!first || !place) return null;
  if (!nav.split && seriesLayout(views, place.series) === "mpr") {
    const planes = planeKeys.slice(1).map((key) => views[key(place.series.id)] ?? { target: first.target });
    return { layout: "mpr", views: [first, ...planes], active: Math.min(nav.active, 2) };
  }
  if (nav.split && slots[1]) return { layout: "two", views: [first, slots[1]], active: Math.min(nav.active, 1) };
  return { layout: "one", views: [first], active: 0 };
}

// The view of `series` at its middle image, shown where it has no view of its own.
function middleView(series: SeriesSummary): SavedView | undefined {
  const instance = series.instances[Math.floor((series.temporal?.slices ?? series.instances.length) / 2)];
  return instance ? { target: { studyUID: instance.studyUID, seriesUID: instance.seriesUID, instanceUID: instance.sopUID, frame: 1 } } : undefined;
}
