// The structures that anatomy segmentation knows, as the back end's table lists them:
// the organs and muscles on CT only, the spine on CT and MRI; each with the name shown
// and the colour it is drawn in. And the group names that the viewer tools accept.
import type { Rgb } from "../../services/label_display";

export interface Structure {
  name: string;
  title: string;
  modalities: string[];
  colour: Rgb;
}

const ORGANS: [string, string, Rgb][] = [
  ["liver", "Liver", [221, 130, 101]],
  ["pancreas", "Pancreas", [243, 211, 113]],
  ["spleen", "Spleen", [157, 108, 162]],
  ["kidney_left", "Left kidney", [185, 102, 83]],
  ["kidney_right", "Right kidney", [120, 180, 110]],
  ["aorta", "Aorta", [224, 72, 72]],
  ["autochthon_left", "Left paraspinal muscle", [192, 104, 88]],
  ["autochthon_right", "Right paraspinal muscle", [160, 130, 210]],
];
const LEVELS = [...Array.from({ length: 7 }, (_, i) => "C" + (i + 1)), ...Array.from({ length: 12 }, (_, i) => "T" + (i + 1)),
  ...Array.from({ length: 5 }, (_, i) => "L" + (i + 1))];

// The vertebrae go round the hue circle so that neighbours differ.
function vertebraColour(i: number): Rgb {
  const hue = (i * 137.5) % 360, s = 0.55, l = 0.6;
  const f = (n: number) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

export const STRUCTURES: Structure[] = [
  ...ORGANS.map(([name, title, colour]) => ({ name, title, modalities: ["CT"], colour })),
  ...LEVELS.map((level, i) => ({ name: "vertebrae_" + level, title: level + " vertebra", modalities: ["CT", "MR"], colour: vertebraColour(i) })),
  { name: "sacrum", title: "Sacrum", modalities: ["CT", "MR"], colour: [230, 220, 190] },
];

const BY_NAME = new Map(STRUCTURES.map((s) => [s.name, s]));

export function structure(name: string): Structure | undefined {
  return BY_NAME.get(name);
}

export function structureTitle(name: string): string {
  return BY_NAME.get(name)?.title ?? name;
}

export function structureColour(name: string): Rgb {
  return BY_NAME.get(name)?.colour ?? [200, 200, 200];
}

// The structures a series of `modality` can be segmented for, in table order.
export function eligibleStructures(modality: string): Structure[] {
  return STRUCTURES.filter((s) => s.modalities.includes(modality));
}

export function isSpine(name: string): boolean {
  return name.startsWith("vertebrae_") || name === "sacrum";
}

const spine = (prefix: string) => STRUCTURES.filter((s) => s.name.startsWith("vertebrae_" + prefix)).map((s) => s.name);

// The tools' group names and what each stands for.
const GROUPS: Record<string, string[]> = {
  kidneys: ["kidney_left", "kidney_right"],
  back_muscles: ["autochthon_left", "autochthon_right"],
  spine: STRUCTURES.filter((s) => isSpine(s.name)).map((s) => s.name),
  cervical_spine: spine("C"),
  thoracic_spine: spine("T"),
  lumbar_spine: [...spine("L"), "sacrum"],
};

// The table's names for a tool's list, each once, in the order asked; `grouped` holds
// those that came only from a group (of which only the ones found are reported).
export function expandStructures(names: string[]): { names: string[]; grouped: Set<string> } {
  const out: string[] = [], named = new Set<string>(), grouped = new Set<string>();
  for (const name of names) {
    for (const each of GROUPS[name] ?? [name]) {
      if (GROUPS[name]) grouped.add(each);
      else named.add(each);
      if (!out.includes(each)) out.push(each);
    }
  }
  for (const name of named) grouped.delete(name);
  return { names: out, grouped };
}
