// A point mark's text (the probe's value, the numbered point's number) kept off the
// marked pixel. Cornerstone puts the text beside the point but then clamps it into the
// viewport, which in a narrow pane lays it over the point; there it moves above the
// point (below, where the top is too near).
import { annotation, type ProbeTool } from "@cornerstonejs/tools";

const CLEARANCE = 8; // CSS pixels between the point and its text

export function keepTextOffPoint(tool: ProbeTool): void {
  const render = tool.renderAnnotation;
  tool.renderAnnotation = (enabledElement, svgDrawingHelper) => {
    const drawn = render(enabledElement, svgDrawingHelper);
    const { viewport } = enabledElement;
    const layer: Element | undefined = svgDrawingHelper.svgLayerElement;
    for (const mark of annotation.state.getAnnotations(tool.getToolName(), viewport.element) ?? []) {
      const point = mark.data.handles?.points?.[0];
      const text = layer?.querySelector<SVGTextElement>(`g[data-annotation-uid="${CSS.escape(mark.annotationUID ?? "")}"] > text`);
      const group = text?.parentElement;
      if (!point || !text || !group) continue;
      const [px, py] = viewport.worldToCanvas(point);
      moveOffPoint(group as unknown as SVGGElement, text, px, py);
    }
    return drawn;
  };
}

function moveOffPoint(group: SVGGElement, text: SVGTextElement, px: number, py: number): void {
  const at = /translate\(\s*(-?[\d.e+-]+)[ ,]+(-?[\d.e+-]+)\s*\)/.exec(group.getAttribute("transform") ?? "");
  if (!at) return;
  const [x, y] = [Number(at[1]), Number(at[2])];
  const box = text.getBBox();
  const left = x + box.x, top = y + box.y;
  const clear = px < left - CLEARANCE || px > left + box.width + CLEARANCE || py < top - CLEARANCE || py > top + box.height + CLEARANCE;
  if (clear) return;
  const above = py - CLEARANCE - box.height;
  const newTop = above >= 0 ? above : py + CLEARANCE;
  group.setAttribute("transform", `translate(${x} ${newTop - box.y})`);
}

// Cornerstone's guess of a text box's size (its padding of 25 each side included), and
// the margin it keeps from the viewport's edges.
const CHAR_WIDTH = 8;
const LINE_HEIGHT = 17;
const PADDING = 25;
const MARGIN = 4;

// Where a shape's text box goes (its top left, in canvas pixels) beside the shape's box
// `points`: Cornerstone puts it right of the shape, else left, else clamps it into the
// viewport, which in a narrow pane lays it over the shape. Where neither side has room
// it goes above the shape, else below; undefined where Cornerstone's own place is beside.
export function textBesideShape(points: [number, number][], width: number, height: number, lines: string[]): [number, number] | undefined {
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  const [left, right, top, bottom] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const w = Math.max(...lines.map((l) => l.length)) * CHAR_WIDTH + 2 * PADDING;
  const h = Math.max(lines.length, 1) * LINE_HEIGHT + 2 * PADDING;
  if (right + w <= width - MARGIN || left - w >= MARGIN) return undefined;
  const x = Math.max(MARGIN - PADDING, Math.min((left + right) / 2 - w / 2, width - MARGIN - w + PADDING));
  // The padding is room the box takes but draws nothing in: it may lie past the edge.
  if (top - h + PADDING >= MARGIN) return [x, top - h + PADDING - CLEARANCE];
  if (bottom + h - PADDING <= height - MARGIN) return [x, bottom - PADDING + CLEARANCE];
  return undefined;
}
