// Anatomy segmentation and abdominal screening in the viewer: the panel's toggle among
// the viewer's tools, the panel and the 3D view beside the viewports, and the viewer
// tools through which agents ask for them.
import type { Feature, FeatureContext } from "../feature";
import { SegmentationPanel } from "./segmentation_panel";
import { analysisExecutors } from "./tools/analysis_tools";

export function segmentationFeature(context: FeatureContext): Feature {
  const panel = new SegmentationPanel(context.viewer);
  return {
    name: "segmentation",
    tools: () => analysisExecutors(context.viewer, panel),
    panels: [
      { name: "anatomy-toggle", slot: "viewer-tools", root: panel.toggle },
      { name: "anatomy", slot: "viewer-side", root: panel.root },
      { name: "surfaces", slot: "viewer-side", root: panel.surfaces.root },
    ],
  };
}
