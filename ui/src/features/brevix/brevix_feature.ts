// X-ray anatomy: the panel beside the viewports and its toggle on the viewer's toolbar.
import { button, el, showPanel } from "../../lib/dom";
import type { Feature, FeatureContext } from "../feature";
import { BrevixPanel } from "./brevix_panel";

export function brevixFeature(context: FeatureContext): Feature {
  const panel = new BrevixPanel(context.viewer);
  const toggle = button("X-ray anatomy", () => {
    showPanel(panel.root, toggle, panel.root.hidden);
    if (!panel.root.hidden) void panel.refresh();
  }, "tool panel-toggle brevix-toggle", "Show or hide X-ray anatomy");
  context.viewer.onViewChanged(() => panel.viewChanged());
  return {
    name: "brevix",
    panels: [
      { name: "brevix", slot: "viewer-side", root: panel.root, toggle },
      { name: "brevix-toggle", slot: "viewer-toolbar", root: el("div", { className: "group" }, toggle) },
    ],
    shown(screen) {
      if (screen === "viewer" && !panel.root.hidden) void panel.refresh();
    },
  };
}
