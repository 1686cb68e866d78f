// A viewport corner's lines. Each line after the first is a span that begins with its
// line break, so a line left out in a small pane leaves no gap and the corner's text
// still reads line by line. A line given as parts wraps only between its parts ("W 400"
// and "L 40" stay whole), and a line's words break only between them; lines marked
// `extra` give way first in a small pane, and a line marked `shorten` (a name, which has
// no spaces to break at) ends in "…" where it is too long (see viewer.css).
import { el } from "../../lib/dom";

// `whole`: a line that never breaks (a date, which would at its hyphens).
export type CornerLine = { text: string | string[]; extra?: boolean; shorten?: boolean; whole?: boolean };

const partsOf = (line: CornerLine) => (typeof line.text === "string" ? [line.text] : line.text.filter(Boolean));

export function setCornerLines(corner: HTMLElement, lines: CornerLine[]): void {
  const shown = lines.map(partsOf).map((parts, i) => ({ parts, extra: Boolean(lines[i].extra), shorten: Boolean(lines[i].shorten), whole: Boolean(lines[i].whole) }))
    .filter((line) => line.parts.some(Boolean));
  while (corner.children.length > shown.length) corner.lastElementChild!.remove();
  while (corner.children.length < shown.length) corner.append(el("span"));
  shown.forEach(({ parts, extra, shorten, whole }, i) => {
    const span = corner.children[i] as HTMLElement;
    span.classList.toggle("extra", extra);
    span.classList.toggle("shorten", shorten);
    const text = (i > 0 ? "\n" : "") + parts.join(" ");
    if (span.textContent === text) return;
    span.replaceChildren(i > 0 ? "\n" : "");
    parts.forEach((part, j) => {
      if (j > 0) span.append(" ");
      span.append(parts.length > 1 || whole ? el("span", { className: "keep", text: part }) : part);
    });
  });
}
