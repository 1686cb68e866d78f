// The scan review: its panel beside the viewports with its toggle among the viewer's
// tools, and the viewer tools that start, read and control a review.
import type { Feature, FeatureContext } from "../feature";
import { ReviewPanel } from "./review_panel";
import { reviewExecutors } from "./tools/review_tools";

export function scanReviewFeature(context: FeatureContext): Feature {
  const panel = new ReviewPanel(context.viewer, context.library, context.reports);
  return {
    name: "scan-review",
    panels: [
      { name: "review-toggle", slot: "viewer-tools", root: panel.toggle },
      { name: "review", slot: "viewer-side", root: panel.root, toggle: panel.toggle },
    ],
    start: () => void panel.start(),
    tools: () => reviewExecutors(context.viewer, panel),
  };
}
