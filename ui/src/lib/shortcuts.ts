// The keyboard shortcuts: which key does what on which screen.
export type Action =
  | { kind: "screen"; screen: "library" | "viewer" | "settings" }
  | { kind: "import"; folder: boolean }
  | { kind: "cancel-import" }
  | { kind: "scroll"; delta: number }
  | { kind: "first" }
  | { kind: "last" }
  | { kind: "tool"; tool: "WindowLevel" | "Pan" | "Zoom" | "PlanarRotate" | "Length" | "Angle" | "EllipticalROI" | "Probe" | "NumberedPoint" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "delete-mark" }
  | { kind: "key-image" }
  | { kind: "preset"; key: string }
  | { kind: "rotate"; degrees: number }
  | { kind: "flip"; horizontal: boolean }
  | { kind: "invert" }
  | { kind: "reset" }
  | { kind: "zoom"; factor: number }
  | { kind: "phase"; delta: number }
  | { kind: "plane"; plane: "stack" | "mpr" }
  | { kind: "layout"; count: number }
  | { kind: "whole-viewer" }
  | { kind: "tags" };

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const VIEWER_KEYS: Record<string, Action> = {
  ArrowUp: { kind: "scroll", delta: -1 },
  ArrowDown: { kind: "scroll", delta: 1 },
  PageUp: { kind: "scroll", delta: -10 },
  PageDown: { kind: "scroll", delta: 10 },
  Home: { kind: "first" },
  End: { kind: "last" },
  w: { kind: "tool", tool: "WindowLevel" },
  p: { kind: "tool", tool: "Pan" },
  z: { kind: "tool", tool: "Zoom" },
  r: { kind: "tool", tool: "PlanarRotate" },
  l: { kind: "tool", tool: "Length" },
  a: { kind: "tool", tool: "Angle" },
  e: { kind: "tool", tool: "EllipticalROI" },
  o: { kind: "tool", tool: "Probe" },
  n: { kind: "tool", tool: "NumberedPoint" },
  k: { kind: "key-image" },
  Delete: { kind: "delete-mark" },
  Backspace: { kind: "delete-mark" },
  "[": { kind: "rotate", degrees: -90 },
  "]": { kind: "rotate", degrees: 90 },
  h: { kind: "flip", horizontal: true },
  v: { kind: "flip", horizontal: false },
  i: { kind: "invert" },
  Escape: { kind: "reset" },
  "+": { kind: "zoom", factor: 1.25 },
  "=": { kind: "zoom", factor: 1.25 },
  "-": { kind: "zoom", factor: 0.8 },
  ArrowLeft: { kind: "phase", delta: -1 },
  ArrowRight: { kind: "phase", delta: 1 },
  s: { kind: "plane", plane: "stack" },
  m: { kind: "plane", plane: "mpr" },
  t: { kind: "tags" },
  f: { kind: "whole-viewer" },
};

export function shortcutFor(press: KeyPress, screen: string): Action | null {
  if (press.altKey || press.metaKey) return null;
  if (press.ctrlKey) {
    const key = press.key.toLowerCase();
    if (key === "o") return { kind: "import", folder: press.shiftKey };
    if (key === "1") return { kind: "screen", screen: "library" };
    if (key === "2") return { kind: "screen", screen: "viewer" };
    if (key === ",") return { kind: "screen", screen: "settings" };
    if (screen === "viewer" && key === "z") return { kind: press.shiftKey ? "redo" : "undo" };
    if (screen === "viewer" && key === "y") return { kind: "redo" };
    return null;
  }
  if (screen === "library") return press.key === "Escape" ? { kind: "cancel-import" } : null;
  if (screen !== "viewer") return null;
  if (press.shiftKey && (press.key === "!" || press.key === "1")) return { kind: "layout", count: 1 };
  if (press.shiftKey && (press.key === "@" || press.key === "2" || press.key === "\"")) return { kind: "layout", count: 2 };
  if (/^[1-9]$/.test(press.key)) return { kind: "preset", key: press.key };
  return VIEWER_KEYS[press.key.length === 1 ? press.key.toLowerCase() : press.key] ?? VIEWER_KEYS[press.key] ?? null;
}

const TEXT_INPUTS = new Set(["text", "search", "password", "email", "url", "tel", "number", "date", "time", "datetime-local", "month", "week"]);

// Whether the keys pressed on `element` are the user's typing, not the viewer's shortcuts.
// A list that has the focus is being worked by the keyboard.
export function takesTyping(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.isContentEditable || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  return element instanceof HTMLInputElement && TEXT_INPUTS.has(element.type);
}
