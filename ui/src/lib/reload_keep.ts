// What the page keeps where its own reload finds it. When the page's web process ends,
// the window loads the page again with "#reloaded" (page_crash.h); the session's storage
// belongs to the window, not to that process, so what the page kept there is read back:
// the panels that were open and the conversation as the user saw it. A page loaded
// otherwise (a start) begins without what an earlier page kept.
const PREFIX = "lumivane.";

// None outside a page (the modules' tests under node).
const storage = typeof sessionStorage === "undefined" ? null : sessionStorage;
const reloaded = typeof location !== "undefined" && location.hash === "#reloaded";
if (storage && !reloaded) {
  for (const key of Object.keys(storage)) if (key.startsWith(PREFIX)) storage.removeItem(key);
}

// Whether this page was loaded again after the one before it stopped.
export function pageReloaded(): boolean {
  return reloaded;
}

export function keep(name: string, value: unknown): void {
  try {
    storage?.setItem(PREFIX + name, JSON.stringify(value));
  } catch {
    // Storage full: a later reload finds less, the page goes on.
  }
}

export function kept<T>(name: string): T | undefined {
  try {
    const text = storage?.getItem(PREFIX + name) ?? null;
    return text === null ? undefined : (JSON.parse(text) as T);
  } catch {
    return undefined;
  }
}
