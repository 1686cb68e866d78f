// The seven mark and measurement tools of the workspace on Cornerstone's tools (the
// names are the records'), and their binding in a viewport's tool group: the chosen
// one draws with the primary button, the others stay passive so that their marks can
// still be moved and edited.
import {
  addTool,
  annotation,
  AngleTool,
  ArrowAnnotateTool,
  EllipticalROITool,
  LabelTool,
  LengthTool,
  ProbeTool,
  type Types,
} from "@cornerstonejs/tools";
import { Enums as ToolEnums } from "@cornerstonejs/tools";
import { type Types as CoreTypes, utilities } from "@cornerstonejs/core";
import { ANNOTATION_TOOLS, LIMITS } from "../../services/workspace_records";
import { askText } from "../../lib/text_dialog";
import { keepTextOffPoint, textBesideShape } from "./label_clearance";
import { NumberedPointTool } from "./numbered_point_tool";

const textCallbacks = {
  getTextCallback: (done: (text: string | null) => void) => void askText("Text of the mark", "", { maxLength: LIMITS.label }).then((text) => done(text || null)),
  changeTextCallback: (data: { data?: { label?: string } }, _event: unknown, done: (text: string | null) => void) =>
    void askText("Text of the mark", data.data?.label ?? "", { maxLength: LIMITS.label }).then((text) => done(text || data.data?.label || null)),
};

interface ProbeStats {
  index?: number[];
  value?: number;
}

// Cornerstone's probe (the records' "Probe"), its value kept off the marked pixel. On a
// stack Cornerstone looks the value up at the image's place in the stack as if that were
// a depth in the image, which holds one plane: past its end on all but the first image.
// The value is read from the image's own plane there.
class ProbeMarkTool extends ProbeTool {
  constructor(toolProps: Types.PublicToolProps = {}) {
    super(toolProps);
    this.configuration.getTextLines = probeTextLines;
    keepTextOffPoint(this);
  }

  override _calculateCachedStats(annotation: unknown, renderingEngine: unknown, enabledElement: unknown, changeType?: ToolEnums.ChangeTypes) {
    const stats: Record<string, ProbeStats> | undefined = super._calculateCachedStats(annotation, renderingEngine, enabledElement, changeType);
    for (const [targetId, entry] of Object.entries(stats ?? {})) {
      if (!targetId.startsWith("imageId:") || entry.value !== undefined || !entry.index) continue;
      const image = this.getTargetImageData(targetId);
      const [column, row] = entry.index;
      const [columns, rows] = image?.dimensions ?? [0, 0];
      if (!image || column < 0 || row < 0 || column >= columns || row >= rows) continue;
      entry.value = image.voxelManager?.getAtIJKPoint([column, row, 0]) as number | undefined;
    }
    return stats;
  }
}

// The probe's pixel, its image counted from 1 as the viewer's "Image n" counts, and its
// value.
function probeTextLines(data: { cachedStats: Record<string, { index?: number[]; value?: unknown; modalityUnit?: unknown }> }, targetId: string): string[] | undefined {
  const { index, value, modalityUnit } = data.cachedStats[targetId] ?? {};
  if (typeof value !== "number" || !index) return undefined;
  return [`(${index[0]}, ${index[1]}) · image ${index[2] + 1}`, `${utilities.roundNumber(value)} ${modalityUnit ?? ""}`];
}

type TextBoxOptions = Parameters<EllipticalROITool["renderLinkedTextBoxAnnotation"]>[0];

// Cornerstone's ellipse, its text beside it in a pane too narrow for either side (see
// textBesideShape). The place is given for this drawing only: a box the user has not
// moved is placed anew at each drawing, as Cornerstone places it.
class EllipseMarkTool extends EllipticalROITool {
  protected override renderLinkedTextBoxAnnotation(options: TextBoxOptions): boolean {
    const { enabledElement, annotation, textLines, canvasCoordinates, placementPoints } = options;
    const { viewport } = enabledElement;
    const textBox = annotation.data.handles?.textBox;
    const at = textBox?.hasMoved ? undefined
      : textBesideShape(placementPoints ?? canvasCoordinates, viewport.element.clientWidth, viewport.element.clientHeight, textLines);
    if (!textBox || !at) return super.renderLinkedTextBoxAnnotation(options);
    textBox.worldPosition = viewport.canvasToWorld(at as CoreTypes.Point2);
    textBox.hasMoved = true;
    try {
      return super.renderLinkedTextBoxAnnotation(options);
    } finally {
      textBox.hasMoved = false;
    }
  }
}

let registered = false;

// Marks' texts on a dark ground, readable over any grey of the picture (yellow and the
// selected green on a light grey were not).
function readableTexts(): void {
  const styles = annotation.config.style.getDefaultToolStyles() as Record<string, Record<string, unknown>>;
  annotation.config.style.setDefaultToolStyles({ ...styles, global: { ...styles.global, textBoxBackground: "rgba(0, 0, 0, 0.6)", textBoxBorderRadius: 3, textBoxMargin: 2 } } as never);
}

export function registerAnnotationTools(): void {
  if (registered) return;
  registered = true;
  readableTexts();
  for (const tool of [LengthTool, AngleTool, EllipseMarkTool, ProbeMarkTool, ArrowAnnotateTool, LabelTool, NumberedPointTool]) addTool(tool);
}

export function addAnnotationTools(group: Types.IToolGroup): void {
  for (const name of ANNOTATION_TOOLS) {
    const text = name === "ArrowAnnotate" || name === "Label" ? textCallbacks : {};
    group.addTool(name, name === "EllipticalROI" ? { ...text, calculateStats: true } : text);
    group.setToolPassive(name);
  }
}

// `primary`: the tool that draws now, or any other name for none.
export function bindAnnotationTools(group: Types.IToolGroup, primary: string): void {
  for (const name of ANNOTATION_TOOLS) {
    if (name === primary) group.setToolActive(name, { bindings: [{ mouseButton: ToolEnums.MouseBindings.Primary }] });
    else group.setToolPassive(name);
  }
}
