// The general settings, read again each time they show, and the advanced AI settings at
// the end of Settings › AI, read again each time that shows.
import type { Feature, FeatureContext } from "../feature";
import { SettingsScreen } from "./settings_screen";

export function settingsFeature(context: FeatureContext): Feature {
  const settings = new SettingsScreen(context.screenRoot("settings"), context.show);
  return {
    name: "settings",
    screen: "settings",
    panels: [{ name: "advanced-ai", slot: "ai-advanced", root: settings.advanced }],
    shown(screen) {
      if (screen === "settings" || screen === "ai") void settings.refresh();
    },
  };
}
