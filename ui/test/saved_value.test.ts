import assert from "node:assert/strict";
import { test } from "node:test";
import type { SeriesSummary, StudySummary } from "../src/imaging/types";
import { mprKey, planeKeys, savedValue } from "../src/features/work/saved_value";
import type { Display, Navigation, SavedView } from "../src/services/workspace_records";

// Two studies of one series each, five images a series.
function study(id: string): StudySummary {
  const instances = Array.from({ length: 5 }, (_, i) => ({ sopUID: `${id}-${i}`, studyUID: id, seriesUID: id + "-se", frames: 1 }));
  return { id, series: [{ id: id + "-s", uid: id + "-se", instances } as unknown as SeriesSummary] } as StudySummary;
}
const studies = [study("a"), study("b")];
const display = (invert: boolean, zoom = 1): Display => ({ width: 400, center: 40, zoom, pan: [0, 0], rotation: 0, invert, flipH: false, flipV: false });
const view = (studyId: string, image: number, shown?: Display): SavedView =>
  ({ target: { studyUID: studyId, seriesUID: studyId + "-se", instanceUID: `${studyId}-${image}`, frame: 1 }, ...(shown ? { display: shown } : {}) });
const nav = (slots: [SavedView | null, SavedView | null], split: boolean, active: number): Navigation =>
  ({ screen: "viewer", slots, active, split, sidebar: true, inspector: true });

test("a study's saved value is its layout, every view and the active one, as the records keep them", () => {
  const planes = { [mprKey("a-s")]: view("a", 3, display(true)), [planeKeys[1]("a-s")]: view("a", 0, display(true, 2)), [planeKeys[2]("a-s")]: view("a", 0, display(false)) };
  const cases: { name: string; nav: Navigation; views: Record<string, SavedView>; want: unknown }[] = [
    { name: "compare with a second study of its own, the right view active", nav: nav([view("a", 1), view("b", 4)], true, 1), views: {},
      want: { layout: "two", views: [view("a", 1), view("b", 4)], active: 1 } },
    { name: "MPR with each plane's display and the active plane", nav: nav([view("a", 3, display(true)), null], false, 2), views: planes,
      want: { layout: "mpr", views: [view("a", 3, display(true)), planes[planeKeys[1]("a-s")], planes[planeKeys[2]("a-s")]], active: 2 } },
    { name: "MPR whose other planes kept no view: they stand on the axial plane's image", nav: nav([view("a", 3), null], false, 0),
      views: { [mprKey("a-s")]: view("a", 3) }, want: { layout: "mpr", views: [view("a", 3), { target: view("a", 3).target }, { target: view("a", 3).target }], active: 0 } },
    { name: "the series seen in a stack since: one view", nav: nav([view("a", 2, display(false)), null], false, 1), views: {},
      want: { layout: "one", views: [view("a", 2, display(false))], active: 0 } },
    { name: "split with its second view gone from the records: one view", nav: nav([view("a", 2), null], true, 1), views: {},
      want: { layout: "one", views: [view("a", 2)], active: 0 } },
    { name: "the first view's image no longer in the library", nav: nav([{ target: { ...view("a", 2).target, instanceUID: "gone" } }, null], false, 0),
      views: {}, want: null },
  ];
  for (const c of cases) assert.deepEqual(savedValue(c.nav, c.views, studies), c.want, c.name);
});

test("a series chosen from the library that is not the study's first view comes first, at its own view or its middle image", () => {
  const other = { ...studies[0].series[0], id: "a-t", uid: "a-se2", instances: studies[0].series[0].instances.map((i) => ({ ...i, seriesUID: "a-se2", sopUID: "t" + i.sopUID })) } as SeriesSummary;
  const library = [{ ...studies[0], series: [...studies[0].series, other] } as StudySummary, studies[1]];
  const saved = nav([view("a", 1), view("b", 0)], true, 0);
  const middle = { target: { studyUID: "a", seriesUID: "a-se2", instanceUID: "ta-2", frame: 1 } };
  assert.deepEqual(savedValue(saved, {}, library, other), { layout: "two", views: [middle, view("b", 0)], active: 0 });
  const own = { ...middle, display: display(true) };
  assert.deepEqual(savedValue(saved, { "a-t": own }, library, other)?.views[0], own);
  assert.deepEqual(savedValue(saved, {}, library, library[0].series[0])?.views[0], view("a", 1));
  // Compare kept for the study of its right view: the chosen series shown there stays where it is.
  const right = nav([view("b", 2), view("a", 1)], true, 1);
  assert.deepEqual(savedValue(right, {}, library, library[0].series[0]), { layout: "two", views: [view("b", 2), view("a", 1)], active: 1 });
  assert.deepEqual(savedValue(right, {}, library, other), { layout: "two", views: [view("b", 2), middle], active: 1 });
});
