// The settings screen, read again each time it shows.
import type { Feature, FeatureContext } from "../feature";
import { SettingsScreen } from "./settings_screen";

export function settingsFeature(context: FeatureContext): Feature {
  const settings = new SettingsScreen(context.screenRoot("settings"), context.show);
  return {
    name: "settings",
    screen: "settings",
    shown(screen) {
      if (screen === "settings") void settings.refresh();
    },
  };
}
