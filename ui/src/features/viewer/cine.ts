// Cine: steps the active viewport at a frame rate the user sets, from the end back to
// the start, with its play/pause button and rate in the toolbar. A step waits for the
// image it shows, so a slow decode lowers the rate rather than piling up steps. The rate
// chosen is the user's preference, kept in the page's storage for the next start.
import { button, el } from "../../lib/dom";

const RATES = [2, 5, 10, 15, 20, 30];
const DEFAULT_RATE = 10;
const RATE_KEY = "viewer.cineRate";

function storedRate(): number {
  try {
    const rate = Number(localStorage.getItem(RATE_KEY));
    return RATES.includes(rate) ? rate : DEFAULT_RATE;
  } catch {
    return DEFAULT_RATE;
  }
}

export class Cine {
  readonly controls: HTMLElement;
  private readonly toggle: HTMLButtonElement;
  private readonly rateSelect: HTMLSelectElement;
  private timer = 0;
  private on = false;
  private readonly listeners = new Set<() => void>();

  // `step` shows the next image (or phase); false when there is nothing to play.
  constructor(private readonly step: () => Promise<boolean>) {
    this.toggle = button("▶ Play", () => (this.on ? this.pause() : this.play()), "tool cine-toggle", "Play the images as cine");
    this.rateSelect = el("select", { attrs: { "aria-label": "Cine frame rate" } });
    for (const rate of RATES) this.rateSelect.append(el("option", { text: `${rate} fps`, attrs: { value: String(rate) } }));
    this.rateSelect.value = String(storedRate());
    this.rateSelect.addEventListener("change", () => {
      try {
        localStorage.setItem(RATE_KEY, this.rateSelect.value);
      } catch {
        // A page without storage keeps the rate for this start only.
      }
    });
    this.controls = el("div", { className: "group cine" }, this.toggle, this.rateSelect);
  }

  rate(): number {
    return Number(this.rateSelect.value);
  }

  playing(): boolean {
    return this.on;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  play(): void {
    if (this.on) return;
    this.on = true;
    this.changed();
    this.schedule();
  }

  pause(): void {
    if (!this.on) return;
    this.on = false;
    clearTimeout(this.timer);
    this.changed();
  }

  private schedule(): void {
    this.timer = window.setTimeout(async () => {
      if (!this.on) return;
      const started = performance.now();
      let more = false;
      try {
        more = await this.step();
      } catch {
        more = false;
      }
      if (!more) return this.pause();
      if (!this.on) return;
      const left = 1000 / this.rate() - (performance.now() - started);
      clearTimeout(this.timer);
      this.timer = window.setTimeout(() => this.schedule(), Math.max(0, left));
    }, 0);
  }

  private changed(): void {
    this.toggle.textContent = this.on ? "❚❚ Pause" : "▶ Play";
    this.toggle.classList.toggle("on", this.on);
    this.toggle.title = this.on ? "Pause the cine" : "Play the images as cine";
    for (const listener of this.listeners) listener();
  }
}
