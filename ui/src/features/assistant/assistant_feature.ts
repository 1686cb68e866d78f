// The AI assistant's chat beside the viewports, with its toggle among the viewer's
// tools. The panel lives as long as the page, so the conversation stays while the user
// moves between the library and the viewer.
import type { Feature, FeatureContext, Screen } from "../feature";
import { ChatPanel } from "./chat_panel";

export function assistantFeature(context: FeatureContext): Feature {
  let shown: Screen = "library";
  const chat = new ChatPanel(context.viewer, () => shown);
  return {
    name: "assistant",
    panels: [
      { name: "assistant-toggle", slot: "viewer-tools", root: chat.toggle },
      { name: "assistant", slot: "viewer-side", root: chat.root, toggle: chat.toggle },
    ],
    start: () => void chat.refreshStatus(),
    // The AI may have been set up meanwhile in Settings.
    shown(screen) {
      shown = screen;
      if (screen === "viewer" && chat.isOpen()) void chat.refreshStatus();
    },
  };
}
