// The page's one message area, a strip of its own under the screens (so that no message
// lies over a control: the page's style sheet gives it its room). A message may name the
// action it tells of: the next message of that action takes its place, so a failure
// goes once the action is done again, and a repeated failure shows once. At most three
// show, the newest last; each has a close control. Information goes by itself; a
// failure stays until it is closed, replaced or pushed out, so it is not missed while
// the user looks at an image. The elements are made here by hand: dom.ts builds on this
// module.

export const SHOWN_AT_MOST = 3;
const INFO_MS = 4000;

export interface BannerOptions {
  // What the message is about ("import", "workspace-files", …); none for a message alone.
  action?: string;
  // A control beside the text for what the message offers to do; the message goes once
  // `run` has done it, and stays (the control usable again) when `run` fails.
  offer?: {label: string; run: () => Promise<void>};
}

export interface BannerKey {
  text: string;
  kind: "info" | "error";
  action?: string;
}

// The positions in `shown` (oldest first) of the banners that go when `next` comes:
// those of its action, the same message again, and the oldest beyond the bound.
export function bannersReplaced(shown: BannerKey[], next: BannerKey): number[] {
  const gone = shown.map((old, i) => {
    const sameAction = next.action !== undefined && old.action === next.action;
    return sameAction || (old.kind === next.kind && old.text === next.text) ? i : -1;
  }).filter((i) => i >= 0);
  const kept = shown.map((_, i) => i).filter((i) => !gone.includes(i));
  return [...gone, ...kept.slice(0, Math.max(0, kept.length + 1 - SHOWN_AT_MOST))].sort((a, b) => a - b);
}

function area(): HTMLElement | null {
  return document.getElementById("banners");
}

function shown(host: HTMLElement): HTMLElement[] {
  return Array.from(host.querySelectorAll<HTMLElement>(":scope > .banner"));
}

function keyOf(node: HTMLElement): BannerKey {
  return { text: node.firstChild?.textContent ?? "", kind: node.dataset.kind === "error" ? "error" : "info", action: node.dataset.action };
}

export function showBanner(text: string, kind: "info" | "error" = "info", options: BannerOptions = {}): void {
  const host = area();
  if (!host) return;
  const old = shown(host);
  for (const i of bannersReplaced(old.map(keyOf), { text, kind, action: options.action })) old[i].remove();
  const node = document.createElement("div");
  node.className = "banner " + kind;
  node.dataset.kind = kind;
  if (options.action !== undefined) node.dataset.action = options.action;
  node.setAttribute("role", kind === "error" ? "alert" : "status");
  const line = document.createElement("span");
  line.className = "banner-text";
  line.textContent = text;
  // The cross is drawn by the style sheet, so the banner's text is its message alone.
  const close = document.createElement("button");
  close.type = "button";
  close.className = "banner-close";
  close.title = "Close";
  close.setAttribute("aria-label", "Close");
  close.addEventListener("click", () => node.remove());
  node.append(line);
  if (options.offer) node.append(offerControl(node, options.offer));
  node.append(close);
  host.append(node);
  if (kind === "info") setTimeout(() => node.remove(), INFO_MS);
}

function offerControl(
    node: HTMLElement, offer: NonNullable<BannerOptions['offer']>): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'banner-offer';
  button.textContent = offer.label;
  button.addEventListener('click', () => {
    button.disabled = true;
    offer.run().then(() => node.remove(), () => {
      button.disabled = false;
    });
  });
  return button;
}

// Takes away what `action` said, when it has begun again or ended without a word.
export function clearBanners(action: string): void {
  const host = area();
  if (!host) return;
  for (const old of shown(host)) if (old.dataset.action === action) old.remove();
}
