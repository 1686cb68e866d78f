// A label's outline on one image: its pixels within `width` pixels (along a row or a
// column) of a pixel of another label or of the image's edge, the rest cleared. Drawn
// opaque, it shows where an organ lies and leaves the image inside it as it is.
import type { LabelImage } from "../../services/label_display";

export function labelOutline(image: LabelImage, width: number): LabelImage {
  const { rows, columns, labels } = image;
  const out = new Uint8Array(labels.length);
  const outside = (row: number, column: number, label: number) =>
    row < 0 || column < 0 || row >= rows || column >= columns || labels[row * columns + column] !== label;
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      const label = labels[row * columns + column];
      if (label === 0) continue;
      for (let step = 1; step <= width; step++) {
        if (outside(row - step, column, label) || outside(row + step, column, label) ||
            outside(row, column - step, label) || outside(row, column + step, label)) {
          out[row * columns + column] = label;
          break;
        }
      }
    }
  }
  return { rows, columns, labels: out };
}
