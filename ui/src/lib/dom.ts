// Small helpers for building the page. Text always goes in as text, never as markup.
import { type BannerOptions, showBanner } from "./banners";
import { panelOpened, panelShown } from "./panel_row";

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { className?: string; text?: string; title?: string; attrs?: Record<string, string> } = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.text !== undefined) node.textContent = props.text;
  if (props.title) node.title = props.title;
  for (const [key, value] of Object.entries(props.attrs ?? {})) node.setAttribute(key, value);
  node.append(...children);
  return node;
}

// Sets a node's text only when it changes: a write of the same text still has the page
// lay the node out and paint it again.
export function setText(node: Node, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

export function button(text: string, onClick: () => void, className = "btn", title?: string): HTMLButtonElement {
  const node = el("button", { className, text, title, attrs: { type: "button" } });
  node.addEventListener("click", onClick);
  return node;
}

// Shows or hides a side panel, its toggle lit while it shows; shown where the row has no
// room for it, the panels opened before it fold by their toggles (panel_row.ts).
export function showPanel(panel: HTMLElement, toggle: HTMLElement, shown: boolean): void {
  const opening = shown && panel.hidden;
  panel.hidden = !shown;
  toggle.classList.toggle("on", shown);
  panelShown(panel, shown);
  if (opening) panelOpened(panel, () => toggle.click());
}

// Gives up the pixels of every canvas under `root` now: a canvas keeps them until the
// collector takes its element, however long after it left the page.
export function emptyCanvases(root: Element): void {
  for (const canvas of root.querySelectorAll("canvas")) canvas.width = canvas.height = 0;
}

// A message in the page's one message area (banners.ts).
export function toast(text: string, kind: "info" | "error" = "info", options: BannerOptions = {}): void {
  showBanner(text, kind, options);
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
