// Patient directions and their letters: the back end's letters (L/R, P/A, S/I) for a
// direction, and the directions of DICOM's Patient Orientation letters (H/F for S/I).

export type Direction = [number, number, number];

const AXIS_LETTERS: [string, string][] = [["L", "R"], ["P", "A"], ["S", "I"]];

// The letters of a direction in patient coordinates (LPS), as the back end writes them:
// each axis whose share exceeds 0.2, the largest first.
export function orientationLetters(direction: Direction): string {
  return [0, 1, 2]
    .filter((axis) => Math.abs(direction[axis]) > 0.2)
    .sort((a, b) => Math.abs(direction[b]) - Math.abs(direction[a]))
    .map((axis) => AXIS_LETTERS[axis][direction[axis] > 0 ? 0 : 1])
    .join("");
}

// DICOM's letters as directions in patient coordinates (LPS).
const LETTER_DIRECTIONS: Record<string, Direction> = {
  L: [1, 0, 0], R: [-1, 0, 0], P: [0, 1, 0], A: [0, -1, 0], H: [0, 0, 1], F: [0, 0, -1],
};
// An oblique direction's letters come strongest first: each later one weighs less.
const LETTER_WEIGHTS = [1, 0.75, 0.5];

// The direction of one value ("L", "AF"), or null when it holds any other letter.
export function directionOfLetters(value: string): Direction | null {
  const letters = value.trim().toUpperCase();
  if (letters.length === 0 || letters.length > LETTER_WEIGHTS.length) return null;
  const sum: Direction = [0, 0, 0];
  for (const [i, letter] of [...letters].entries()) {
    const d = LETTER_DIRECTIONS[letter];
    if (!d) return null;
    for (let axis = 0; axis < 3; axis++) sum[axis] += LETTER_WEIGHTS[i] * d[axis];
  }
  const length = Math.hypot(...sum);
  return length > 0 ? (sum.map((v) => v / length) as Direction) : null;
}

// The row and column directions of a value such as "L\F", or null unless both read and
// they are not parallel.
export function readPatientOrientation(value: string): [Direction, Direction] | null {
  const parts = value.split("\\");
  if (parts.length !== 2) return null;
  const row = directionOfLetters(parts[0]), column = directionOfLetters(parts[1]);
  if (!row || !column) return null;
  const dot = row[0] * column[0] + row[1] * column[1] + row[2] * column[2];
  return Math.abs(dot) < 0.9 ? [row, column] : null;
}

