import assert from "node:assert/strict";
import { test } from "node:test";
import { acquiredImageFor, ellipseStats, hasArea, measuredText, toRecord, type ToolAnnotation, toToolAnnotation, USER_COLOR } from "../src/features/viewer/annotation_convert";
import type { Annotation, ImageReference } from "../src/services/workspace_records";

const target: ImageReference = { studyUID: "1.2", seriesUID: "1.2.3", instanceUID: "1.2.3.4", frame: 1 };

function mark(toolName: string, points: number[][], extra: Partial<ToolAnnotation["data"]> = {}): ToolAnnotation {
  return {
    annotationUID: "m1",
    metadata: { toolName, viewPlaneNormal: [0, 0, 1], viewUp: [0, -1, 0], referencedImageId: "lvframe:1.2.3.4:1" },
    data: { handles: { points: points as [number, number, number][] }, ...extra },
  };
}

test("a drawn mark becomes the record the back end validates, and draws back the same", () => {
  const record = toRecord(mark("Length", [[0, 0, 0], [3, 4, 0]]), target, USER_COLOR)!;
  assert.deepEqual(Object.keys(record), ["id", "target", "tool", "label", "color", "visible", "points", "normal", "up"]);
  assert.equal(record.label, "");
  const shown = toToolAnnotation(record, "lvframe:1.2.3.4:1", "9.9");
  assert.deepEqual(toRecord(shown, target, USER_COLOR), record);
  // A label box is kept only where the user moved it.
  const moved = mark("ArrowAnnotate", [[0, 0, 0], [1, 1, 0]], { label: "here", handles: { points: [[0, 0, 0], [1, 1, 0]], textBox: { hasMoved: true, worldPosition: [5, 5, 0] } } });
  assert.deepEqual(toRecord(moved, target, USER_COLOR)!.textBox, { worldPosition: [5, 5, 0], hasMoved: true });
  const unmoved = mark("Label", [[0, 0, 0]], { handles: { points: [[0, 0, 0]], textBox: { hasMoved: false, worldPosition: [5, 5, 0] } } });
  assert.equal(toRecord(unmoved, target, USER_COLOR)!.textBox, undefined);
});

test("marks the workspace cannot keep give no record", () => {
  const cases: [string, number[][]][] = [
    ["Bidirectional", [[0, 0, 0], [1, 1, 0]]],
    ["Length", [[0, 0, 0]]],
    ["Angle", [[0, 0, 0], [1, 0, 0]]],
    ["Probe", [[Number.NaN, 0, 0]]],
  ];
  for (const [tool, points] of cases) assert.equal(toRecord(mark(tool, points), target, USER_COLOR), null, tool);
});

test("values read in the image's units, from the tool's figures or the points", () => {
  const record = (tool: Annotation["tool"], points: number[][]) => ({ ...toRecord(mark(tool, points), target, USER_COLOR)!, tool });
  const cases: [Annotation, Record<string, unknown> | undefined, boolean, string][] = [
    [record("Length", [[0, 0, 0], [3, 4, 0]]), undefined, true, "5 mm"],
    [record("Length", [[0, 0, 0], [3, 4, 0]]), undefined, false, "5 px"],
    [record("Length", [[0, 0, 0], [3, 4, 0]]), { length: 66.14677, unit: "mm" }, true, "66.15 mm"],
    [record("Angle", [[1, 0, 0], [0, 0, 0], [0, 1, 0]]), undefined, true, "90°"],
    [record("EllipticalROI", [[0, -1, 0], [0, 1, 0], [-2, 0, 0], [2, 0, 0]]), undefined, true, "Area 6.28 mm²"],
    [record("EllipticalROI", [[0, -1, 0], [0, 1, 0], [-2, 0, 0], [2, 0, 0]]), { area: 6.3, areaUnit: "mm²", mean: 40.123, stdDev: 2, modalityUnit: "HU" }, true, "Area 6.3 mm², mean 40.12 HU, SD 2 HU"],
    [record("Probe", [[0, 0, 0]]), { value: -1000, modalityUnit: "HU" }, true, "-1000 HU"],
    [record("Probe", [[0, 0, 0]]), { value: 182, modalityUnit: "" }, true, "182"],
    [record("Probe", [[0, 0, 0]]), undefined, true, ""],
  ];
  for (const [r, stats, known, text] of cases) assert.equal(measuredText(r, stats, known), text);
});

test("a mark on an axial plane lands on the acquired image that holds it", () => {
  const images = [0, 2.5, 5].map((z, i) => ({ position: [-64, -64, z], orientation: [1, 0, 0, 0, 1, 0], spacingAlong: 2.5, ref: { ...target, instanceUID: "i" + i } }));
  assert.equal(acquiredImageFor([[0, 0, 2.6], [10, 0, 2.6]], [0, 0, -1], images)?.instanceUID, "i1");
  assert.equal(acquiredImageFor([[0, 0, 2.5], [0, 10, 9]], [0, 0, 1], images), null);
  assert.equal(acquiredImageFor([[0, 0, 2.5]], [0, 1, 0], images), null);
});

test("an ellipse's statistics off its image are those of the pixels inside it", () => {
  // A 10 x 10 image whose pixel (x, y) holds x + 10 y, at 2 mm by 1 mm pixels: rows 2 mm apart.
  const image = { width: 10, height: 10, at: (x: number, y: number) => x + 10 * y };
  const place = { position: [-5, -5, 0], orientation: [1, 0, 0, 0, 1, 0], spacing: [2, 1] };
  const world = (x: number, y: number): [number, number, number] => [x - 5, 2 * y - 5, 0];
  // Centred on pixel (4, 4), half axes 1.5 columns and 1 row: its rows 3, 4 and 5 take
  // columns 4, 3..5 and 4 (the row's ends at 1.5 columns out lie outside).
  const inside = [4 + 30, 3 + 40, 4 + 40, 5 + 40, 4 + 50];
  const mean = inside.reduce((a, b) => a + b) / inside.length;
  const sd = Math.sqrt(inside.reduce((a, b) => a + (b - mean) ** 2, 0) / inside.length);
  const stats = ellipseStats([world(4, 5), world(4, 3), world(2.5, 4), world(5.5, 4)], place, image)!;
  assert.ok(Math.abs(stats.mean - mean) < 1e-9 && Math.abs(stats.stdDev - sd) < 1e-9, JSON.stringify(stats));
  // Drawn flat it has no area: no mark, no statistics.
  const flat = [world(4, 4), world(4, 4), world(2, 4), world(6, 4)];
  assert.equal(ellipseStats(flat, place, image), null);
  assert.equal(hasArea(mark("EllipticalROI", flat)), false);
  assert.equal(hasArea(mark("EllipticalROI", [world(4, 5), world(4, 3), world(2.5, 4), world(5.5, 4)])), true);
});
