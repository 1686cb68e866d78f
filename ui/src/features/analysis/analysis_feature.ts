// The image analyses as agents ask for them; their panels come with their services.
import type { SegmentationPanel } from "../segmentation/segmentation_panel";
import type { Feature } from "../feature";
import { analysisExecutors } from "./tools/analysis_tools";

export function analysisFeature(anatomy: SegmentationPanel): Feature {
  return { name: "analysis", tools: (context) => analysisExecutors(context.viewer, anatomy) };
}
