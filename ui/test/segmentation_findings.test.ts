import assert from "node:assert/strict";
import { test } from "node:test";
import type { OrvexScreen, StructureMeasurement } from "../src/contract/records";
import { largestImage, organToOutline, screeningAnswer, structureFindings } from "../src/features/segmentation/findings";
import { eligibleStructures, expandStructures } from "../src/features/segmentation/structures";

const measured = (id: string, found: boolean, extra: Partial<StructureMeasurement> = {}): StructureMeasurement => ({
  id, found, voxels: found ? 1000 : 0, volumeMl: found ? 12.5 : 0, meanHu: found ? 55 : null,
  firstImage: found ? 3 : null, lastImage: found ? 9 : null, largestImage: found ? 6 : null,
  extentMm: found ? [20, 30, 18] : [0, 0, 0], truncated: false, ...extra,
});

test("the tools' group names stand for the table's structures, each once", () => {
  const { names, grouped } = expandStructures(["kidneys", "kidney_left", "lumbar_spine", "liver"]);
  assert.deepEqual(names, ["kidney_left", "kidney_right", "vertebrae_L1", "vertebrae_L2", "vertebrae_L3", "vertebrae_L4", "vertebrae_L5", "sacrum", "liver"]);
  assert.deepEqual([...grouped].sort(), ["kidney_right", "sacrum", "vertebrae_L1", "vertebrae_L2", "vertebrae_L3", "vertebrae_L4", "vertebrae_L5"]);
  assert.equal(expandStructures(["spine"]).names.length, 25);
  assert.equal(expandStructures(["cervical_spine"]).names.at(-1), "vertebrae_C7");
  assert.deepEqual([eligibleStructures("CT").length, eligibleStructures("MR").length, eligibleStructures("ct").length], [33, 25, 0]);
});

test("each structure asked for is answered in the assistant's form; of a group only the found ones", () => {
  const measurements = [
    measured("liver", true, { coreHu: 60, coreFatPercent: 2.5, truncated: true }),
    measured("kidney_left", false, { coreHu: null, coreFatPercent: null }),
    measured("vertebrae_L1", true, { coreHu: null, coreFatPercent: null }),
    measured("vertebrae_L2", false),
  ];
  const findings = structureFindings(measurements, ["kidney_left", "liver", "vertebrae_L1", "vertebrae_L2"], new Set(["vertebrae_L1", "vertebrae_L2"]));
  assert.deepEqual(findings, [
    { structure: "Left kidney", found: false, volumeMl: 0, meanHu: null, interiorFatPercent: null, largestOnImage: null, partial: false },
    { structure: "Liver", found: true, volumeMl: 12.5, meanHu: 55, interiorMeanHu: 60, interiorFatPercent: 2.5, images: "3-9", largestOnImage: 6, partial: true },
    // A core that was not computed leaves its keys out; none leaves the density out (null is refused) and the fat null.
    { structure: "L1 vertebra", found: true, volumeMl: 12.5, meanHu: 55, interiorFatPercent: null, images: "3-9", largestOnImage: 6, partial: false },
  ]);
  assert.equal(largestImage(measurements, ["kidney_left", "vertebrae_L1"]), 6);
  assert.equal(largestImage(measurements, ["kidney_left"]), null);
});

const screen: OrvexScreen = {
  id: "s1", studyUID: "1.2", seriesId: "x", source: "h", model: "m", seconds: 3, createdAt: "", labels: "",
  findings: [
    { id: "a", organ: "liver", organName: "Liver", finding: "Hepatic steatosis", score: 0.5 },
    { id: "b", organ: "spleen", organName: "Spleen", finding: "Splenomegaly", score: 0.91 },
    { id: "c", organ: "liver", organName: "Liver", finding: "Liver lesion", score: 0.499 },
  ],
  organs: [
    { id: "liver", name: "Liver", label: 1, voxels: 10, firstSlice: 1, lastSlice: 5, largestSlice: 3, truncated: false, firstImage: 2, lastImage: 6, largestImage: 4 },
    { id: "spleen", name: "Spleen", label: 2, voxels: 10, firstSlice: 2, lastSlice: 4, largestSlice: 3, truncated: false, firstImage: 3, lastImage: 5, largestImage: 4 },
  ],
};

test("a screening answers its flagged findings and highest scores as text, highest first", () => {
  const answer = screeningAnswer(screen, "Spleen", { of: 12, image: 4 });
  assert.deepEqual(answer.flagged, [
    { finding: "Splenomegaly", organ: "Spleen", score: "0.91" },
    { finding: "Hepatic steatosis", organ: "Liver", score: "0.50" },
  ]);
  assert.deepEqual(answer.highestScores.map((f) => f.finding), ["Splenomegaly", "Hepatic steatosis", "Liver lesion"]);
  assert.deepEqual([answer.outlined, answer.showing, answer.findingsScored], ["Spleen", { of: 12, image: 4 }, 3]);
  assert.equal(organToOutline(screen, null)?.id, "spleen"); // the top finding's organ
  assert.equal(organToOutline(screen, "LIVER")?.id, "liver");
  assert.equal(organToOutline(screen, "heart"), null);
});
