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
