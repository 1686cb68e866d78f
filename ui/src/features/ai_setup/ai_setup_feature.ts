// The AI setup screen, read again each time it shows and whenever the back end says the
// setup changed; the sign-ins' results are said as they arrive.
import { listen } from "../../backend";
import type { SignInResult } from "../../contract/records";
import { toast } from "../../lib/dom";
import type { Feature, FeatureContext } from "../feature";
import { AiSetupScreen } from "./ai_setup_screen";

export function aiSetupFeature(context: FeatureContext): Feature {
  const screen = new AiSetupScreen(context.screenRoot("ai"), () => context.show("local-models"));
  let shown = false;
  const signedIn = (result: SignInResult) => {
    toast(result.message, result.ok ? "info" : "error");
    if (shown) void screen.refresh();
  };
  return {
    name: "ai-setup",
    screen: "ai",
    slots: { "ai-advanced": (panel) => screen.addAdvanced(panel), "ai-local": (panel) => screen.addLocalOffer(panel) },
    start() {
      listen("ai-setup-changed", () => {
        if (shown) void screen.refresh();
      });
      listen("credits-connect", signedIn);
      listen("chatgpt-sign-in", signedIn);
    },
    shown(name) {
      shown = name === "ai";
      if (shown) void screen.refresh();
    },
  };
}
