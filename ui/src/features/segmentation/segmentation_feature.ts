// Anatomy segmentation and abdominal screening in the viewer: the panel's toggle among
// the viewer's tools, the panel and the 3D view beside the viewports, and the viewer
// tools through which agents ask for them.
import { button, errorText, toast } from "../../lib/dom";
import type { Feature, FeatureContext } from "../feature";
import { SegmentationPanel } from "./segmentation_panel";
import { analysisExecutors } from "./tools/analysis_tools";

export function segmentationFeature(context: FeatureContext): Feature {
  const panel = new SegmentationPanel(context.viewer);
  // The active series' whole volume in the 3D view, or the view closed again.
  const volume = button("3D", () => {
    if (panel.surfaces.isOpen()) panel.surfaces.close();
    // A failure in the view is said there; one before it opens (no series), in a toast.
    else panel.openVolume().catch((error) => { if (!panel.surfaces.isOpen()) toast(errorText(error)); });
  }, "tool", "Show the whole volume in 3D: drag to turn, wheel to zoom");
  return {
    name: "segmentation",
    tools: () => analysisExecutors(context.viewer, panel),
    panels: [
      { name: "anatomy-toggle", slot: "viewer-tools", root: panel.toggle },
      { name: "volume-toggle", slot: "viewer-tools", root: volume },
      { name: "anatomy", slot: "viewer-side", root: panel.root, toggle: panel.toggle },
      { name: "surfaces", slot: "viewer-side", root: panel.surfaces.root },
    ],
  };
}
