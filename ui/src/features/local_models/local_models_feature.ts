// The local models' screen, read again each time it shows; its downloads' progress keeps
// arriving while another screen is shown. Settings › AI holds the download of what AI on
// this computer lacks, read again each time that shows.
import type { Feature, FeatureContext } from "../feature";
import { DownloadOffer } from "./download_offer";
import { LocalModelsScreen } from "./local_models_screen";

export function localModelsFeature(context: FeatureContext): Feature {
  const screen = new LocalModelsScreen(context.screenRoot("local-models"));
  const offer = new DownloadOffer(() => context.show("local-models"));
  return {
    name: "local-models",
    screen: "local-models",
    panels: [{ name: "download-offer", slot: "ai-local", root: offer.root }],
    shown(name) {
      screen.show(name === "local-models");
      if (name === "ai") void offer.refresh();
    },
  };
}
