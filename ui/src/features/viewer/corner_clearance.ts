// Marks' texts kept off the corners' text. Cornerstone clamps a text into the viewport,
// which in a narrow pane (MPR's) lays it over the corner lines ("Image 8 / 15"): such a
// text moves up off a bottom corner's lines, or down off a top corner's, where the pane
// has room for it there.
const GAP = 3; // CSS pixels between a text and the corner's lines

type Box = { left: number; top: number; right: number; bottom: number };

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

export function keepTextsOffCorners(element: HTMLElement, corners: HTMLElement[]): void {
  const layer = element.querySelector<SVGSVGElement>("svg.svg-layer");
  if (!layer) return;
  const pane = element.getBoundingClientRect();
  const lines = corners.filter((c) => c.textContent !== "" && !c.hidden).map((c) => ({ box: c.getBoundingClientRect(), bottom: c.classList.contains("bottom-left") || c.classList.contains("bottom-right") }));
  for (const group of layer.querySelectorAll<SVGGElement>("g[data-annotation-uid]")) {
    if (!group.querySelector(":scope > text")) continue;
    const at = /translate\(\s*(-?[\d.e+-]+)[ ,]+(-?[\d.e+-]+)\s*\)/.exec(group.getAttribute("transform") ?? "");
    if (!at) continue;
    let box: Box = group.getBoundingClientRect();
    let shift = 0;
    for (const corner of lines) {
      if (!overlaps(box, corner.box)) continue;
      const by = corner.bottom ? corner.box.top - GAP - box.bottom : corner.box.bottom + GAP - box.top;
      const moved = { ...box, top: box.top + by, bottom: box.bottom + by };
      if (moved.top < pane.top || moved.bottom > pane.bottom) continue;
      shift += by;
      box = moved;
    }
    if (shift !== 0) group.setAttribute("transform", `translate(${at[1]} ${Number(at[2]) + shift})`);
  }
}
