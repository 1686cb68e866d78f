// The panels beside the viewports share one row with them. A panel opened where the row
// has no room left folds the panels opened before it, oldest first, until the row fits
// the window: a panel cut at the window's edge hides its own close button.
import { keep, kept, pageReloaded } from "./reload_keep";

const OPEN_PANELS = "open-panels";

interface Folding {
  order: number;
  fold: () => void;
}

const panels = new Map<HTMLElement, Folding>();
let opened = 0;

// `fold` closes `panel` as its own toggle does. A panel known before it is first opened
// (one shown from the start) counts as the oldest.
export function foldsWith(panel: HTMLElement, fold: () => void): void {
  if (!panels.has(panel)) panels.set(panel, { order: 0, fold });
}

// `panel` was just opened: the others fold, oldest first, while the row overflows.
export function panelOpened(panel: HTMLElement, fold: () => void): void {
  panels.set(panel, { order: ++opened, fold });
  const row = panel.parentElement;
  if (!row) return;
  for (;;) {
    const right = row.getBoundingClientRect().right;
    const overflows = Array.from(row.children).some((c) => c instanceof HTMLElement && !c.hidden && c.getBoundingClientRect().right > right + 0.5);
    if (!overflows) return;
    const oldest = [...panels].filter(([p]) => p !== panel && !p.hidden && p.parentElement === row).sort((a, b) => a[1].order - b[1].order)[0];
    if (!oldest) return;
    oldest[1].fold();
    // A fold that did not close its panel is not tried again.
    if (!oldest[0].hidden) panels.delete(oldest[0]);
  }
}

// The side panels open, by name in the order opened, are kept for the page's reload
// (reload_keep.ts), which opens them again by their own toggles, as the user did.
const reopened = new Map<string, { panel: HTMLElement; toggle: HTMLElement }>();

export function reopensAfterReload(name: string, panel: HTMLElement, toggle: HTMLElement): void {
  reopened.set(name, { panel, toggle });
}

// `panel` was shown or hidden (dom.ts showPanel).
export function panelShown(panel: HTMLElement, shown: boolean): void {
  const name = [...reopened].find(([, p]) => p.panel === panel)?.[0];
  if (name === undefined) return;
  const open = (kept<string[]>(OPEN_PANELS) ?? []).filter((n) => n !== name);
  keep(OPEN_PANELS, shown ? [...open, name] : open);
}

// After a reload, once the view is back: the panels open before it, opened again.
export function reopenPanels(): void {
  if (!pageReloaded()) return;
  for (const name of kept<string[]>(OPEN_PANELS) ?? []) {
    const known = reopened.get(name);
    if (known?.panel.hidden) known.toggle.click();
  }
}
