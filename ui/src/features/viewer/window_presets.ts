// Display windows: the CT presets and how a window reads on screen.

export interface WindowPreset {
  name: string;
  key: string; // the digit that applies it
  center: number;
  width: number;
}

export const CT_PRESETS: WindowPreset[] = [
  { name: "Soft tissue", key: "1", center: 40, width: 400 },
  { name: "Lung", key: "2", center: -600, width: 1500 },
  { name: "Bone", key: "3", center: 400, width: 1800 },
  { name: "Brain", key: "4", center: 40, width: 80 },
  { name: "Liver", key: "5", center: 60, width: 160 },
  { name: "Mediastinum", key: "6", center: 50, width: 350 },
];

export function formatWindow(window: { center: number; width: number }): string {
  return `W ${Math.round(window.width)} L ${Math.round(window.center)}`;
}

export function presetForKey(key: string): WindowPreset | undefined {
  return CT_PRESETS.find((preset) => preset.key === key);
}
