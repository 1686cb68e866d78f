// The X-ray anatomy panel beside the viewports: on a CR or DX image, "Find anatomy"
// runs the service on the image in view, with its progress and a cancel; the structures
// found are listed, each shown or hidden over the image and its centre marked on
// request, with one opacity for the overlay. The service's texts are set as text.
import { invoke, listen } from "../../backend";
import type { BrevixResult } from "../../contract/records";
import { button, el, errorText } from "../../lib/dom";
import type { ViewerService } from "../../services/viewer_service";
import type { ImageReference } from "../../services/workspace_records";
import { channelLabel } from "./brevix_channels";
import { brevixLayer, fetchOverlayPicture, type OverlayChoice } from "./brevix_overlay";

const LAYER = "brevix";
const RADIOGRAPHS = ["CR", "DX"];

interface ImageResult {
  result: BrevixResult;
  choice: OverlayChoice;
}

const keyOf = (uid: string, frame: number) => `${uid}\n${frame}`;

export class BrevixPanel {
  readonly root: HTMLElement;
  private readonly note: HTMLParagraphElement;
  private readonly status: HTMLParagraphElement;
  private readonly findButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly results: HTMLDivElement;
  private readonly byImage = new Map<string, ImageResult>();
  // The series of the run under way, whose status lines are shown.
  private running: string | null = null;
  private configured = false;
  private error = "";
  // The user cancelled the run: its end is said, but as no failure.
  private cancelAsked = false;
  private cancelled = false;
  // A run again on an image with a result: the service is asked once per image, so the
  // same result came back, which is said.
  private again = false;
  private drawing = 0;
  // The last overlay fetched, by image and channels: a change of opacity or of the
  // centres draws it again without asking the route.
  private picture: { key: string; picture: HTMLCanvasElement | null } | null = null;

  constructor(private readonly viewer: ViewerService) {
    this.note = el("p", { className: "brevix-note" });
    this.status = el("p", { className: "brevix-status", attrs: { role: "status" } });
    this.findButton = button("Find anatomy", () => void this.find(), "btn primary brevix-find", "Find the bones and organs on this radiograph");
    this.cancelButton = button("Cancel", () => {
      this.cancelAsked = true;
      void invoke("anatomy_cancel");
    }, "btn brevix-cancel");
    this.cancelButton.hidden = true;
    this.results = el("div", { className: "brevix-results" });
    this.root = el("aside", { className: "brevix-panel", attrs: { "aria-label": "X-ray anatomy" } },
      el("div", { className: "panel-head" }, el("strong", { text: "X-ray anatomy" })),
      el("div", { className: "brevix-body" }, this.note, el("div", { className: "row-buttons" }, this.findButton, this.cancelButton), this.status, this.results));
    this.root.hidden = true;
    listen("brevix-status", (payload) => {
      if (payload.seriesId !== this.running) return;
      this.status.textContent = payload.text ?? "";
    });
  }

  // Asks again whether the service is set up (the settings may have changed).
  async refresh(): Promise<void> {
    this.configured = await invoke("brevix_configured").catch(() => false);
    this.render();
  }

  private image(): { image: ImageReference; seriesId: string; modality: string } | null {
    const series = this.viewer.active()?.series;
    const image = this.viewer.shownImage();
    return series && image ? { image, seriesId: series.id, modality: series.modality } : null;
  }

  private async find(): Promise<void> {
    const shown = this.image();
    if (!shown || this.running) return;
    this.running = shown.seriesId;
    this.error = "";
    this.cancelAsked = this.cancelled = this.again = false;
    this.status.textContent = "";
    const before = this.byImage.get(keyOf(shown.image.instanceUID, shown.image.frame))?.result;
    this.render();
    try {
      const result = await invoke("brevix_run", { seriesId: shown.seriesId, sopUid: shown.image.instanceUID, frame: shown.image.frame });
      this.again = before !== undefined && JSON.stringify(before) === JSON.stringify(result);
      const choice: OverlayChoice = { shown: result.found.map((f) => f.channel), centres: [], opacity: 0.7 };
      this.byImage.set(keyOf(result.instanceUid, result.frame), { result, choice });
    } catch (error) {
      this.error = errorText(error);
      this.cancelled = this.cancelAsked;
    } finally {
      this.running = null;
      this.status.textContent = "";
    }
    this.render();
    await this.draw();
  }

  private current(): ImageResult | undefined {
    const shown = this.image();
    return shown ? this.byImage.get(keyOf(shown.image.instanceUID, shown.image.frame)) : undefined;
  }

  // Puts the overlay of the image in view over it (the latest request wins).
  private async draw(): Promise<void> {
    const entry = this.current();
    const ticket = ++this.drawing;
    if (!entry) {
      this.viewer.setImageLayer(LAYER, null);
      return;
    }
    const { result, choice } = entry;
    const key = [result.instanceUid, result.frame, [...choice.shown].sort((a, b) => a - b).join(",")].join("\n");
    try {
      if (this.picture?.key !== key) {
        const picture = await fetchOverlayPicture(result, choice.shown);
        if (ticket !== this.drawing) return;
        this.picture = { key, picture };
      }
      this.viewer.setImageLayer(LAYER, brevixLayer(result, choice, this.picture.picture));
    } catch (error) {
      if (ticket !== this.drawing) return;
      this.viewer.setImageLayer(LAYER, null);
      this.error = errorText(error);
      this.cancelled = false;
      this.render();
    }
  }

  render(): void {
    const shown = this.image();
    const radiograph = shown !== null && RADIOGRAPHS.includes(shown.modality);
    const busy = this.running !== null;
    this.note.textContent = !this.configured
      ? "X-ray anatomy is off. Set the Brevix service URL in Settings."
      : radiograph ? "" : "Open a CR or DX radiograph to find its anatomy.";
    this.note.hidden = this.note.textContent === "";
    this.findButton.disabled = busy || !radiograph || !this.configured;
    this.cancelButton.hidden = !busy;
    this.results.replaceChildren();
    if (this.error) this.results.append(el("p", { className: "brevix-error" + (this.cancelled ? " cancelled" : ""), text: this.error }));
    const entry = busy ? undefined : this.current();
    if (!entry) return;
    const { result, choice } = entry;
    if (this.again) this.results.append(el("p", { className: "meta brevix-again", text: "This image's anatomy was found before: that result is shown again, with every structure." }));
    if (result.found.length === 0) {
      this.results.append(el("p", { className: "meta none", text: "No structures were found on this image." }));
      return;
    }
    const opacity = el("input", { className: "brevix-opacity", attrs: { type: "range", min: "0", max: "100", value: String(Math.round(choice.opacity * 100)), "aria-label": "Overlay opacity" } });
    opacity.addEventListener("input", () => {
      choice.opacity = Number(opacity.value) / 100;
      void this.draw();
    });
    this.results.append(
      el("p", { className: "meta", text: `${result.found.length} structures · ${result.model} · ${result.elapsed.toFixed(1)} s` }),
      el("label", { className: "brevix-opacity-row" }, "Opacity ", opacity),
    );
    const list = el("ul", { className: "brevix-structures" });
    for (const finding of result.found) {
      const label = channelLabel(finding.channel);
      const toggle = el("input", { attrs: { type: "checkbox", "aria-label": "Show " + label } });
      toggle.checked = choice.shown.includes(finding.channel);
      toggle.addEventListener("change", () => {
        choice.shown = toggle.checked ? [...choice.shown, finding.channel] : choice.shown.filter((c) => c !== finding.channel);
        void this.draw();
      });
      const marked = choice.centres.includes(finding.channel);
      const centre = button("Centre", () => {
        choice.centres = marked ? choice.centres.filter((c) => c !== finding.channel) : [...choice.centres, finding.channel];
        this.render();
        void this.draw();
      }, "tool brevix-centre" + (marked ? " on" : ""), "Mark the centre of " + label);
      list.append(el("li", { className: "brevix-structure", attrs: { "data-channel": String(finding.channel) } },
        el("label", {}, toggle, " ", el("span", { text: label })), centre));
    }
    this.results.append(list);
  }

  // Shows the overlay of the image now in view, if it has one.
  viewChanged(): void {
    this.again = false;
    this.render();
    void this.draw();
  }
}
