// Anatomy segmentation and abdominal screening in the viewer: the panel's toggle among
// the viewer's tools, the panel and the 3D view beside the viewports.
import type { Feature, FeatureContext } from "../feature";
import { SegmentationPanel } from "./segmentation_panel";

export function segmentationFeature(context: FeatureContext): Feature & { readonly panel: SegmentationPanel } {
  const panel = new SegmentationPanel(context.viewer);
  return {
    name: "segmentation",
    panel,
    panels: [
      { name: "anatomy-toggle", slot: "viewer-tools", root: panel.toggle },
      { name: "anatomy", slot: "viewer-side", root: panel.root },
      { name: "surfaces", slot: "viewer-side", root: panel.surfaces.root },
    ],
  };
}
