// The first layout of each new kind of text (a family, size and weight) has the engine look
// its font up, a few milliseconds each on the page's one thread. Elements whose first
// layout would come while the user waits for them (the first import's summary and study
// card) are laid out once, out of sight, while the start is idle.
import { el } from "./dom";

export function warmLayoutAtStart(make: () => HTMLElement[]): void {
  // After the start's first paint, which it would otherwise delay.
  requestAnimationFrame(() => window.setTimeout(() => {
    const holder = el("div", { className: "layout-warm-up" }, ...make());
    document.body.append(holder);
    // Laid out now, and gone before the next paint: no one sees or reads it.
    holder.getBoundingClientRect();
    holder.remove();
  }, 0));
}
