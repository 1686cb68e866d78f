import assert from "node:assert/strict";
import { test } from "node:test";
import { orientationLetters, readPatientOrientation } from "../src/features/viewer/orientation_letters";

test("a direction's letters are the back end's, strongest first", () => {
  const cases: [[number, number, number], string][] = [
    [[1, 0, 0], "L"], [[0, -1, 0], "A"], [[0, 0, 1], "S"], [[0, 0, -1], "I"],
    [[-0.3, 0, -0.9], "IR"], [[0.15, 0.98, 0], "P"], [[0.6, -0.6, 0.5], "LAS"],
  ];
  for (const [direction, letters] of cases) assert.equal(orientationLetters(direction), letters, String(direction));
});

test("Patient Orientation gives the row and column directions, or nothing", () => {
  const letters = (value: string) => {
    const axes = readPatientOrientation(value);
    return axes && axes.map(orientationLetters);
  };
  assert.deepEqual(letters("L\\F"), ["L", "I"]);
  assert.deepEqual(letters("P\\H"), ["P", "S"]);
  assert.deepEqual(letters("a\\fr"), ["A", "IR"]);
  for (const bad of ["", "L", "L\\F\\A", "L\\R", "X\\F", "L\\"]) assert.equal(readPatientOrientation(bad), null, bad);
});
