import assert from "node:assert/strict";
import { test } from "node:test";
import { batchCounts, type Checkpoint, resumable, sliceRuns } from "../src/features/scan_review/review_record";

test("the images of an answer group by series, in their order, as runs of consecutive numbers", () => {
  const refs = [5, 2, 3, 2, 9].map((slice) => ({ series: "Series 2", slice }));
  refs.splice(2, 0, { series: "Series 3 (1)", slice: 1 });
  assert.deepEqual(sliceRuns(refs), [
    { series: "Series 2", runs: [[2, 3], [5, 5], [9, 9]] },
    { series: "Series 3 (1)", runs: [[1, 1]] },
  ]);
  assert.deepEqual(sliceRuns([]), []);
});

test("batches of two images: done and left from the images processed", () => {
  for (const [processed, total, done, left] of [[0, 5, 0, 3], [2, 5, 1, 2], [4, 5, 2, 1], [5, 5, 3, 0], [0, 0, 0, 0], [1, 1, 1, 0]]) {
    assert.deepEqual(batchCounts(processed!, total!), { done, left }, `${processed} of ${total}`);
  }
});

test("a review resumes while images, the verdict or a wanted report are missing", () => {
  const verdict = { impression: "", confidence: "low" as const, answers: [] };
  const review = (cursor: number, hasVerdict: boolean, report: boolean, text: string): Checkpoint => ({
    id: "r", status: "paused", error: "", cursor, summary: "", batches: [], report: text, verdict: hasVerdict ? verdict : null,
    targets: Array.from({ length: 3 }, () => ({ target: { studyUID: "s", seriesUID: "e", instanceUID: "i", frame: 1 }, series: "Series 1", slice: 1, count: 3 })),
    options: { scope: "series", instruction: "x", windows: "current", mark: true, measure: false, report },
  });
  assert.equal(resumable(review(2, true, false, "")), true);
  assert.equal(resumable(review(3, false, false, "")), true);
  assert.equal(resumable(review(3, true, true, "")), true);
  assert.equal(resumable(review(3, true, true, "Draft")), false);
  assert.equal(resumable(review(3, true, false, "")), false);
});
