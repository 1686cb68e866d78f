// The local models' screen, read again each time it shows; its downloads' progress keeps
// arriving while another screen is shown.
import type { Feature, FeatureContext } from "../feature";
import { LocalModelsScreen } from "./local_models_screen";

export function localModelsFeature(context: FeatureContext): Feature {
  const screen = new LocalModelsScreen(context.screenRoot("local-models"));
  return {
    name: "local-models",
    screen: "local-models",
    shown(name) {
      screen.show(name === "local-models");
    },
  };
}
