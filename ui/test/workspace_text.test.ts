import assert from "node:assert/strict";
import { test } from "node:test";
import { formattedHtml } from "../src/lib/formatted_text";
import { imageLabel, newReport, putReport, withObservation, withoutObservation } from "../src/features/reports/report_record";
import type { SeriesSummary, StudySummary } from "../src/imaging/types";
import { exportFileName } from "../src/features/viewer/image_export";
import { backupText, restoreText, shareText } from "../src/features/work/summary_text";
import { damagedRecordText } from "../src/services/damaged_record_text";

test("the workspace files' answers read as sentences", () => {
  assert.equal(backupText({ images: 52, studies: 3, key: null }), "The workspace was backed up: 3 studies, 52 images.");
  assert.equal(shareText({ images: 1, studies: 1, key: "k" }), "The workspace was encrypted: 1 study, 1 image.");
  const restored = { added: 28, duplicates: 0, studyIds: ["1"], annotations: 3, keyImages: 1, notes: 2, annotationsOnly: false };
  assert.equal(restoreText(restored, "Workspace restored", 1), "Workspace restored: 28 images added; 3 annotations, 1 key image, 2 notes, 1 report.");
  assert.equal(restoreText({ ...restored, added: 0, duplicates: 28 }, "Shared workspace opened", 0),
    "Shared workspace opened: 0 images added (28 already in the library); 3 annotations, 1 key image, 2 notes, 0 reports.");
  assert.equal(restoreText({ ...restored, added: 0, annotations: 1, annotationsOnly: true }, "Workspace restored", 0), "1 annotation restored from the annotation file.");
});

function instance(sopUID: string, frames: number) {
  return { sopUID, studyUID: "st", seriesUID: "se", frames } as SeriesSummary["instances"][number];
}

const series = (number: number | null, instances: SeriesSummary["instances"]) => ({ id: "s" + number, uid: "se", number, instances } as SeriesSummary);
const study = { id: "st", series: [series(null, [instance("a", 1)]), series(7, [instance("b", 1), instance("c", 3)])] } as StudySummary;

test("an observation's image is named by series and image as the report names it", () => {
  const target = (instanceUID: string, frame: number) => ({ studyUID: "st", seriesUID: "se", instanceUID, frame });
  assert.equal(imageLabel([study], target("c", 2)), "Series 7, image 3");
  assert.equal(imageLabel([study], target("a", 1)), "Series 1, image 1");
  assert.equal(imageLabel([study], target("c", 4)), null);
  assert.equal(imageLabel([study], { ...target("b", 1), studyUID: "gone" }), null);
  assert.equal(imageLabel([study], target("b", 1)), "Series 7, image 1");
});

test("report edits keep the record's form", () => {
  const report = newReport("st", "t0", "r1");
  assert.deepEqual(Object.keys(report), ["id", "studyUID", "templateId", "observations", "text", "generatedAt", "updatedAt"]);
  const view = { target: { studyUID: "st", seriesUID: "se", instanceUID: "b", frame: 1 } };
  const two = withObservation(withObservation(report, "Nodule.", view, "t1", "o1"), "No effusion.", null, "t2", "o2");
  assert.deepEqual(two.observations, [{ id: "o1", text: "Nodule.", view, createdAt: "t1" }, { id: "o2", text: "No effusion.", createdAt: "t2" }]);
  assert.ok(!("view" in two.observations[1]));
  assert.deepEqual(withoutObservation(two, "o1", "t3").observations.map((o) => o.id), ["o2"]);
  assert.deepEqual(putReport([report], two), [two]);
  assert.deepEqual(putReport([two], newReport("x", "t", "r2")).map((r) => r.id), ["r1", "r2"]);
});

test("the report's Markdown becomes safe HTML", () => {
  assert.equal(formattedHtml("#### FINDINGS\nLungs **clear**.\n\n- a < b\n- c\n\n1. one\nIMPRESSION"),
    "<h4>FINDINGS</h4><p>Lungs <strong>clear</strong>.</p><ul><li>a &lt; b</li><li>c</li></ul><ol><li>one</li></ol><p>IMPRESSION</p>");
  assert.equal(formattedHtml("<script>x</script>"), "<p>&lt;script&gt;x&lt;/script&gt;</p>");
});

test("exported images get plain file names", () => {
  assert.equal(exportFileName("Quadrant phantom", 13), "Quadrant phantom image 13.png");
  assert.equal(exportFileName("../../etc/passwd", 1), "etc_passwd image 1.png");
  assert.equal(exportFileName("", 2), "image image 2.png");
});

test("a damaged record is named by its kind and where it was made, never by its id", () => {
  const ct = { ...series(7, [instance("b", 1), instance("c", 3)]), description: "Chest 1mm" } as SeriesSummary;
  const studies = [{ id: "st", description: "CT chest", date: "20240301", series: [ct] } as StudySummary];
  const record = (more: object) => ({ section: "annotations", id: "204b5933-aa", sentence: 'A saved mark could not be read and is left out: "204b5933-aa".', ...more });
  const cases: [object, string][] = [
    [{}, "A saved mark could not be read and is left out."],
    [{ studyUID: "st" }, "A saved mark of CT chest of 2024-03-01 could not be read and is left out."],
    [{ seriesId: "s7" }, "A saved mark of series 7 (Chest 1mm), CT chest of 2024-03-01 could not be read and is left out."],
    [{ studyUID: "st", seriesUID: "se", instanceUID: "c", frame: 2 }, "A saved mark on image 3 of series 7 (Chest 1mm), CT chest of 2024-03-01 could not be read and is left out."],
    [{ section: "keyImages", title: "Nodule, right" }, 'A saved key image "Nodule, right" could not be read and is left out.'],
    [{ seriesUID: "elsewhere" }, "A saved mark could not be read and is left out."],
    [{ section: "navigation", id: "", sentence: "The saved screen layout could not be read and is left out." }, "The saved screen layout could not be read and is left out."],
  ];
  for (const [more, want] of cases) assert.equal(damagedRecordText(record(more), studies), want, JSON.stringify(more));
});
