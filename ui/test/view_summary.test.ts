import assert from "node:assert/strict";
import { test } from "node:test";
import type { SeriesSummary, StudySummary } from "../src/imaging/types";
import { StudyAliases, summarizeView, type ViewFacts } from "../src/services/view_summary";

const series = (id: string, modality: string, frameCount: number, extra: Partial<SeriesSummary> = {}): SeriesSummary =>
  ({ id, uid: "1.2." + id, description: "Free text " + id, modality, number: 1, instances: [], frameCount, volumeReason: null, ...extra });
const plain = series("s1", "CT", 24);
const phased = series("s2", "CT", 24, { temporal: { slices: 8, phases: 3, basis: "trigger-time", labels: [] } });
const study: StudySummary = { id: "st", description: "Chest of Jane", patientName: "Doe^Jane", patientId: "P-77", date: "20240101", modalities: ["CT"], series: [plain, phased] };

// The study was the second one shown in the session.
const numbered = () => {
  const aliases = new StudyAliases();
  aliases.number("first");
  aliases.number(study.id);
  return aliases;
};
const facts = (extra: Partial<ViewFacts>): ViewFacts =>
  ({ screen: "viewer", studies: [study], aliases: numbered(), panes: 1, activeIndex: 0, tool: "WindowLevel", shown: null, playing: false, report: null, ...extra });

test("the view names the study and its series by alias, and the image shown with its window and phase", () => {
  const view = summarizeView(facts({ panes: 2, activeIndex: 1, shown: { series: phased, phase: 1, index: 4, count: 8, window: { center: 40, width: 400 } } }));
  assert.deepEqual(view, {
    screen: "viewer",
    studies: [{ id: "study-2", name: "CT study", series: [
      { id: "study-2-series-1", modality: "CT", images: 24 },
      { id: "study-2-series-2", modality: "CT", images: 24 },
    ] }],
    activeSeriesId: "study-2-series-2",
    activeViewport: 2,
    layout: "compare",
    tool: "WindowLevel",
    image: { slice: 5, count: 8, phase: { phase: 2, phases: 3, slicesPerPhase: 8 }, windowWidth: 400, windowCenter: 40 },
    playing: false,
    report: null,
  });
  // Nothing that names the patient or is free text leaves the page.
  const text = JSON.stringify(view);
  for (const outside of ["Jane", "P-77", "Free text", "1.2.", "20240101"]) assert.ok(!text.includes(outside), outside);
});

test("no image: no study, a series outside the study, a window not known", () => {
  assert.deepEqual(summarizeView(facts({ studies: [], screen: "library" })),
    { screen: "library", studies: [], activeSeriesId: null, activeViewport: 1, layout: "single", tool: "WindowLevel", image: null, playing: false, report: null });
  assert.equal(summarizeView(facts({ shown: { series: series("other", "MR", 3), phase: 0, index: 0, count: 3, window: undefined } })).image, null);
  const unknownWindow = summarizeView(facts({ panes: 3, tool: "Length", shown: { series: plain, phase: 0, index: 0, count: 24, window: { center: NaN, width: 400 } } }));
  assert.deepEqual(unknownWindow.image, { slice: 1, count: 24, windowWidth: 400, windowCenter: null });
  assert.equal(unknownWindow.layout, "mpr");
});

test("a study keeps the alias number it was first given", () => {
  const aliases = new StudyAliases();
  assert.deepEqual(["a", "b", "a", "c", "b"].map((id) => aliases.number(id)), [1, 2, 1, 3, 2]);
});

test("every study of the library is listed, and an alias finds its study and series again", () => {
  const mr = series("m1", "MR", 3);
  const other: StudySummary = { ...study, id: "st2", modalities: ["MR"], series: [mr] };
  const aliases = new StudyAliases();
  const report = { template: null, generated: false, open: true, observations: 2 };
  const view = summarizeView(facts({ studies: [study, other], aliases, playing: true, report, shown: { series: mr, phase: 0, index: 1, count: 3, window: undefined } }));
  assert.deepEqual(view.studies.map((s) => [s.id, s.name]), [["study-1", "CT study"], ["study-2", "MR study"]]);
  assert.equal(view.activeSeriesId, "study-2-series-1");
  assert.deepEqual(view.image, { slice: 2, count: 3, windowWidth: null, windowCenter: null });
  assert.equal(view.playing, true);
  assert.deepEqual(view.report, report);
  assert.equal(aliases.study([study, other], "study-2"), other);
  assert.deepEqual(aliases.series([study, other], "study-1-series-2"), { study, series: phased });
  assert.equal(aliases.series([study, other], "study-3-series-1"), undefined);
});
