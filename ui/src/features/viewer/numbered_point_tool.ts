// Numbered points: a click places the next number of its frame of reference, drawn as
// a handle with its number beside it (Cornerstone's probe, without the pixel value).
import { annotation, ProbeTool } from "@cornerstonejs/tools";
import type { Types } from "@cornerstonejs/tools";
import { keepTextOffPoint } from "./label_clearance";

export class NumberedPointTool extends ProbeTool {
  static toolName = "NumberedPoint";

  constructor(toolProps: Types.PublicToolProps = {}) {
    super(toolProps, {
      supportedInteractionTypes: ["Mouse", "Touch"],
      configuration: { getTextLines: (data: { label?: string }) => (data.label ? [data.label] : undefined) },
    });
    keepTextOffPoint(this);
    const place = this.addNewAnnotation;
    this.addNewAnnotation = (evt: Types.EventTypes.InteractionEventType, interactionType?: Types.InteractionTypes) => {
      const mark = place(evt, interactionType);
      mark.data.label = String(nextNumber(mark.metadata?.FrameOfReferenceUID, mark.annotationUID));
      return mark;
    };
  }
}

function nextNumber(frameOfReference: string | undefined, except: string | undefined): number {
  let highest = 0;
  for (const mark of annotation.state.getAllAnnotations()) {
    if (mark.metadata?.toolName !== NumberedPointTool.toolName || mark.annotationUID === except) continue;
    if (mark.metadata?.FrameOfReferenceUID !== frameOfReference) continue;
    const n = Number(mark.data.label);
    if (Number.isInteger(n) && n > highest) highest = n;
  }
  return highest + 1;
}
