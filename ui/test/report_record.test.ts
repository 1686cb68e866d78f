import assert from "node:assert/strict";
import { test } from "node:test";
import type { StudySummary } from "../src/contract/records";
import { imageLabel } from "../src/features/reports/report_record";

// A study of one series of `slices` images in `phases` phases (one file each), numbered 5.
function study(slices: number, phases: number): StudySummary {
  const instances = Array.from({ length: slices * phases }, (_, i) => ({ sopUID: `i${i}`, studyUID: "s", frames: 1 }));
  const series = { id: "e", number: 5, instances, temporal: phases > 1 ? { phases, slices, labels: [] } : null };
  return { id: "s", series: [series] } as unknown as StudySummary;
}

test("an observation names its image as the viewer counts it: the image in its phase, and the phase", () => {
  const image = (n: number) => ({ studyUID: "s", seriesUID: "e", instanceUID: `i${n}`, frame: 1 });
  for (const [slices, phases, n, label] of [
    [16, 1, 9, "Series 5, image 10"],
    [16, 6, 57, "Series 5, image 10, phase 4"],
    [16, 6, 0, "Series 5, image 1, phase 1"],
    [16, 6, 95, "Series 5, image 16, phase 6"],
  ] as const) {
    assert.equal(imageLabel([study(slices, phases)], image(n)), label, `${n} of ${slices} × ${phases}`);
  }
  assert.equal(imageLabel([study(16, 1)], image(40)), null);
});
