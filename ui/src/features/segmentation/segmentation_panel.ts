// The anatomy panel beside the viewports: the structures of the active series to
// segment, the run with its status and its cancel, the structures shown over the images
// (each with its colour, show or hide and opacity) with their measurements, each image a
// link to it; the 3D view of their surfaces; and the abdominal screening's organs and
// findings.
import { listen } from "../../backend";
import type { OrvexScreen, OrvexScreenOrgan, Segmentation, StructureMeasurement } from "../../contract/records";
import { button, el, errorText, showPanel } from "../../lib/dom";
import { aiMode, localSetupText } from "../../lib/local_setup";
import type { LabelImage, LabelOverlay, Rgb } from "../../services/label_display";
import type { ViewerService } from "../../services/viewer_service";
import { cancelAnalyses, fetchOverlay, savedAnalyses, screen, segment } from "./anatomy_route";
import { organToOutline, rankedFindings } from "./findings";
import { labelOutline } from "./outline";
import { SurfacePanel } from "./surface_panel";
import { eligibleStructures, isSpine, structureColour, structureTitle } from "./structures";

// The labels of one saved result over the images of its series, fetched once per image;
// the first refusal is told to `failed`.
class SavedLabels implements LabelOverlay {
  private readonly images = new Map<number, Promise<LabelImage | null>>();
  private told = false;

  // `outlineWidth`: each label drawn as its edge this many pixels wide, else filled.
  constructor(readonly seriesId: string, private readonly source: string, readonly labels: number[],
      readonly colour: (label: number) => Rgb | null, readonly opacity: (label: number) => number, private readonly failed: (text: string) => void,
      private readonly outlineWidth = 0) {}

  image(index: number): Promise<LabelImage | null> {
    let image = this.images.get(index);
    if (!image) {
      const width = this.outlineWidth;
      image = fetchOverlay(this.source, this.seriesId, index, this.labels).then((labels) => (labels && width > 0 ? labelOutline(labels, width) : labels));
      image.catch((error) => {
        if (!this.told) this.failed("The overlay could not be shown: " + errorText(error));
        this.told = true;
      });
      this.images.set(index, image);
    }
    return image;
  }
}

// The structures filled and, over them, the screening's organ outlined: the viewer draws
// one overlay, so the two are merged image by image into one label image, the outline's
// pixels under a label of their own past the structures'.
const OUTLINE_LABEL = 255;

class LayeredLabels implements LabelOverlay {
  readonly seriesId: string;

  constructor(private readonly under: SavedLabels, private readonly over: SavedLabels) {
    this.seriesId = under.seriesId;
  }

  async image(index: number): Promise<LabelImage | null> {
    const [under, over] = await Promise.all([this.under.image(index), this.over.image(index)]);
    if (!over || !under || over.rows !== under.rows || over.columns !== under.columns) return under ?? (over && this.outlineOf(over));
    const labels = Uint8Array.from(under.labels);
    for (let i = 0; i < labels.length; i++) if (over.labels[i] !== 0) labels[i] = OUTLINE_LABEL;
    return { rows: under.rows, columns: under.columns, labels };
  }

  private outlineOf(over: LabelImage): LabelImage {
    return { rows: over.rows, columns: over.columns, labels: over.labels.map((l) => (l === 0 ? 0 : OUTLINE_LABEL)) };
  }

  colour(label: number): Rgb | null {
    return label === OUTLINE_LABEL ? this.over.colour(this.over.labels[0]) : this.under.colour(label);
  }

  opacity(label: number): number {
    return label === OUTLINE_LABEL ? this.over.opacity(this.over.labels[0]) : this.under.opacity(label);
  }
}

// What a result lists and draws: the structures chosen for it, found or not, as in the
// sitting that made it; the others measured beside them stay in the result unshown. A
// result saved before the choice was kept shows what it found.
function shownOf(record: Segmentation): string[] {
  return record.chosen ?? record.structures.filter((m) => m.found).map((m) => m.id);
}

interface Shown {
  record: Segmentation;
  names: string[]; // the structures asked for, in order
  hidden: Set<string>;
  opacity: Map<string, number>; // 0 to 1, by structure; unset is the default
}

const OUTLINE: Rgb = [255, 196, 64];
// The screening's organ is outlined, opaque: a filled area, even at half opacity, hides
// the organ's own texture, which is what the reader looks at for the finding.
const OUTLINE_WIDTH = 2;
const DEFAULT_OPACITY = 0.5;
// Said, as a note, while Segment is pressed with no structure ticked.
const NONE_CHOSEN = "Tick the structures to segment first.";
const NOT_ELIGIBLE = "Anatomy segmentation works on CT and spine MRI series only.";
// Said while Segment waits for the run of another series: the cancel stops every run,
// so the panel runs one segmentation at a time.
const OTHER_RUNNING = "A segmentation of another series is running.";

type RunKind = "anatomy" | "orvex";

// Said, as a note, for a cloud run that local mode stopped when it was turned on.
const LOCAL_STOP: Record<RunKind, string> = {
  anatomy: "Local mode was turned on, which stopped the cloud segmentation: nothing more is sent out.",
  orvex: "Local mode was turned on, which stopped the cloud screening: nothing more is sent out.",
};

// A run under way (one of each kind): its series, the last status it told and the AI
// mode it began in.
interface Run {
  seriesId: string;
  text: string;
  mode: string | null;
}

// How a run ended; a stop (the user's cancel, local mode turned on) is said again whenever
// its series is shown, until the next run of its kind.
interface RunEnd {
  seriesId: string;
  text: string;
  failure: boolean;
}

export class SegmentationPanel {
  readonly root: HTMLElement;
  readonly toggle: HTMLButtonElement;
  readonly surfaces: SurfacePanel;
  private readonly choices: HTMLDivElement;
  private readonly status: HTMLDivElement;
  private readonly runButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly table: HTMLDivElement;
  private readonly shownSection: HTMLElement;
  private readonly screenSection: HTMLElement;
  private readonly screenStatus: HTMLDivElement;
  private readonly organs: HTMLDivElement;
  private readonly findings: HTMLTableSectionElement;
  private readonly findingsTable: HTMLTableElement;
  private choicesFor = "";
  // The series whose results and runs the panel shows; another one's stay saved and
  // come back with it.
  private seriesSeen = "";
  private readonly chosen = new Set<string>();
  private shown: Shown | null = null;
  // What is drawn over the images: the structures shown, and the organ outlined.
  private structureLabels: SavedLabels | null = null;
  private outlineLabels: SavedLabels | null = null;
  private screening: { record: OrvexScreen; outlined: OrvexScreenOrgan | null } | null = null;
  private readonly runs = new Map<RunKind, Run>();
  private readonly stops = new Map<RunKind, RunEnd>();
  // The user cancelled the run under way: its end is said, but as no failure.
  private cancelAsked = false;
  // The AI mode last seen: a failure of another mode's run no longer applies.
  private mode: string | null = null;

  constructor(private readonly viewer: ViewerService) {
    this.toggle = button("Anatomy", () => this.setOpen(this.root.hidden), "tool", "Segment structures, measure them and screen the abdomen");
    this.choices = el("div", { className: "seg-choices" });
    this.status = el("div", { className: "seg-status", attrs: { role: "status" } });
    this.runButton = button("Segment", () => {
      if (this.chosen.size === 0) return this.setStatus(this.status, NONE_CHOSEN);
      void this.run([...this.chosen]).catch(() => {});
    }, "btn primary");
    this.cancelButton = button("Cancel", () => {
      this.cancelAsked = true;
      void cancelAnalyses();
    }, "btn");
    this.cancelButton.hidden = true;
    this.table = el("div", { className: "seg-structures" });
    this.surfaces = new SurfacePanel(viewer);
    this.shownSection = el("section", { className: "seg-shown" },
      el("h3", { text: "Shown" }),
      this.table,
      el("div", { className: "row" }, button("3D view", () => void this.openSurfaces(), "btn", "The surfaces of the structures shown, to turn and zoom")));
    this.shownSection.hidden = true;
    this.screenStatus = el("div", { className: "seg-status", attrs: { role: "status" } });
    this.organs = el("div", { className: "seg-organs" });
    this.findings = el("tbody");
    this.screenSection = el("section", { className: "seg-screen" },
      el("h3", { text: "Abdominal screening" }),
      el("div", { className: "row" }, button("Screen with ORVEX", () => void this.screenAndGo(), "btn", "Score 146 findings across the abdomen's organs")),
      this.screenStatus, this.organs,
      (this.findingsTable = el("table", { className: "seg-findings", attrs: { hidden: "" } },
        el("thead", {}, el("tr", {}, el("th", { text: "Finding" }), el("th", { text: "Organ" }), el("th", { text: "Score" }))), this.findings)));
    this.root = el("aside", { className: "segmentation-panel", attrs: { hidden: "", "aria-label": "Anatomy" } },
      el("div", { className: "panel-head" }, el("strong", { text: "Anatomy" }), button("✕", () => this.setOpen(false), "tool close", "Close")),
      el("div", { className: "seg-scroll" },
        el("section", {}, el("h3", { text: "Structures" }),
          el("div", { className: "row" },
            button("Organs", () => this.choose((n) => !isSpine(n)), "btn small"),
            button("Spine", () => this.choose(isSpine), "btn small"),
            button("None", () => this.choose(() => false), "btn small")),
          this.choices,
          el("div", { className: "row" }, this.runButton, this.cancelButton),
          this.status),
        this.shownSection,
        this.screenSection));
    listen("anatomy-status", (event) => {
      const run = this.runs.get(event.kind);
      if (!run || event.seriesId !== run.seriesId) return;
      run.text = event.text ?? "";
      if (run.seriesId === this.seriesSeen) this.setStatus(this.lineOf(event.kind), run.text);
    });
    viewer.onViewChanged(() => this.seriesChanged());
    listen("ai-setup-changed", () => void this.modeChanged());
    void this.modeChanged();
  }

  // A failure of a run in another AI mode (a model to download for this computer, a
  // cloud refusal) is cleared once the mode changes.
  private async modeChanged(): Promise<void> {
    const mode = await aiMode();
    if (mode === null) return;
    const changed = this.mode !== null && mode !== this.mode;
    this.mode = mode;
    if (!changed) return;
    for (const kind of ["anatomy", "orvex"] as const) {
      const line = this.lineOf(kind);
      if (line.classList.contains("error") && !this.runs.has(kind)) this.setStatus(line, "");
    }
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  setOpen(open: boolean): void {
    showPanel(this.root, this.toggle, open);
    if (open) this.seriesChanged();
    this.viewer.refit();
  }

  private seriesId(): string | null {
    return this.viewer.active()?.series?.id ?? null;
  }

  private lineOf(kind: RunKind): HTMLDivElement {
    return kind === "orvex" ? this.screenStatus : this.status;
  }

  private setStatus(line: HTMLElement, text: string, failure = false): void {
    line.textContent = text;
    line.classList.toggle("error", failure);
  }

  // The panel follows the active series: the choices its modality's (kept while it
  // stays), its own run's status, and its saved results as opening it shows them.
  // Nothing of the series before stays: its table's and organs' image links would lead
  // into the wrong images. A run of that series goes on, its result saved.
  private seriesChanged(): void {
    const series = this.viewer.active()?.series;
    if (!series) return;
    if (series.modality !== this.choicesFor) this.offerChoices(series.modality);
    if (series.id === this.seriesSeen) return;
    this.seriesSeen = series.id;
    for (const kind of ["anatomy", "orvex"] as const) {
      const run = this.runs.get(kind), stop = this.stops.get(kind);
      if (run?.seriesId === series.id) this.setStatus(this.lineOf(kind), run.text);
      else if (stop?.seriesId === series.id) this.setStatus(this.lineOf(kind), stop.text);
      else this.setStatus(this.lineOf(kind), this.idleText(kind));
    }
    this.runsChanged();
    this.forgetOtherSeries(series.id);
    void this.restoreSaved(series.id);
  }

  // What a status line says with no run of the panel's series under way.
  private idleText(kind: RunKind): string {
    if (kind === "orvex") return "";
    if (this.choices.childElementCount === 0) return NOT_ELIGIBLE;
    const run = this.runs.get("anatomy");
    return run && run.seriesId !== this.seriesSeen ? OTHER_RUNNING : "";
  }

  // The cancel while a run of the panel's series is under way; Segment while no
  // segmentation is.
  private runsChanged(): void {
    this.cancelButton.hidden = ![...this.runs.values()].some((run) => run.seriesId === this.seriesSeen);
    this.runButton.disabled = this.runs.has("anatomy") || this.choices.childElementCount === 0;
  }

  private forgetOtherSeries(seriesId: string): void {
    if (this.shown && this.shown.record.seriesId !== seriesId) {
      this.shown = null;
      this.structureLabels = null;
      this.renderTable();
    }
    if (this.screening && this.screening.record.seriesId !== seriesId) {
      this.screening = null;
      this.outlineLabels = null;
      this.renderOrgans();
      this.findings.replaceChildren();
      this.findingsTable.hidden = true;
    }
    this.drawLabels();
  }

  private offerChoices(modality: string): void {
    this.choicesFor = modality;
    this.chosen.clear();
    this.choices.replaceChildren();
    const eligible = eligibleStructures(modality);
    for (const s of eligible) {
      const box = el("input", { attrs: { type: "checkbox", value: s.name } });
      box.addEventListener("change", () => {
        if (box.checked) this.chosen.add(s.name);
        else this.chosen.delete(s.name);
        this.choiceChanged();
      });
      this.choices.append(el("label", { className: "seg-choice" }, box, el("span", { className: "swatch", attrs: { style: `background: rgb(${s.colour.join(",")})` } }), s.title));
    }
    this.runsChanged();
  }

  private choose(take: (name: string) => boolean): void {
    for (const box of this.choices.querySelectorAll<HTMLInputElement>("input[type=checkbox]")) {
      box.checked = take(box.value);
      if (box.checked) this.chosen.add(box.value);
      else this.chosen.delete(box.value);
    }
    this.choiceChanged();
  }

  // The note that nothing is ticked lasts only while that is so.
  private choiceChanged(): void {
    if (this.chosen.size > 0 && this.status.textContent === NONE_CHOSEN) this.setStatus(this.status, "");
  }

  private async restoreSaved(seriesId: string): Promise<void> {
    let saved;
    try {
      saved = await savedAnalyses();
    } catch (error) {
      if (this.seriesSeen === seriesId && !this.runs.has("anatomy")) this.setStatus(this.status, errorText(error), true);
      return;
    }
    if (this.seriesSeen !== seriesId) return;
    const record = saved.segmentations?.find((s) => s.seriesId === seriesId);
    const screening = saved.orvexScreens?.find((s) => s.seriesId === seriesId);
    // Both come back: the screening's organs and findings listed, its outline left to a
    // click on an organ so that it does not hide the segmented structures.
    if (screening && this.screening?.record.seriesId !== seriesId) this.showScreen(screening, null, !record);
    if (record && this.shown?.record.seriesId !== seriesId) this.show(record, shownOf(record));
  }

  // Runs `work` for the active series as a job of `kind`, its status in its line and
  // the cancel offered meanwhile, while the panel shows that series; a refusal is shown
  // there and thrown.
  private async tracked<T>(kind: RunKind, refusal: string, work: (seriesId: string) => Promise<T>): Promise<T> {
    const seriesId = this.seriesId();
    if (!seriesId) throw new Error(refusal);
    const run: Run = { seriesId, text: "Starting…", mode: this.mode };
    const line = this.lineOf(kind);
    this.runs.set(kind, run);
    this.stops.delete(kind);
    this.cancelAsked = false;
    this.runsChanged();
    this.setStatus(line, run.text);
    try {
      return await work(seriesId);
    } catch (error) {
      const end = await this.endOf(kind, run, error);
      if (!end.failure) this.stops.set(kind, end);
      if (this.seriesSeen === seriesId) this.setStatus(line, end.text, end.failure);
      throw error;
    } finally {
      if (this.runs.get(kind) === run) this.runs.delete(kind);
      this.runsChanged();
      if (this.status.textContent === OTHER_RUNNING) this.setStatus(this.status, this.idleText("anatomy"));
    }
  }

  // How `run` ended with `error`: the user's cancel, or local mode turned on while it ran
  // in the cloud, is a note; anything else a failure.
  private async endOf(kind: RunKind, run: Run, error: unknown): Promise<RunEnd> {
    const { seriesId } = run;
    if (this.cancelAsked) return { seriesId, text: errorText(error), failure: false };
    const mode = await aiMode();
    if (run.mode !== null && run.mode !== "local" && mode === "local") {
      return { seriesId, text: LOCAL_STOP[kind], failure: false };
    }
    return { seriesId, text: await localSetupText(errorText(error)), failure: true };
  }

  // Segments the active series for `names` (table names), shows them and answers the
  // saved record; a refusal is shown and thrown.
  async run(names: string[]): Promise<Segmentation> {
    if (names.length === 0 && this.seriesId()) throw new Error("Choose the structures to segment.");
    // A run asked by a viewer tool shows its structures as the ones chosen.
    this.choose((name) => names.includes(name));
    return this.tracked("anatomy", "Open a CT or spine MRI series first.", async (seriesId) => {
      const { entry, cached } = await segment(seriesId, names);
      // Saved either way: with another series shown, it comes back with its own.
      if (this.seriesSeen === seriesId) {
        this.setStatus(this.status, cached ? "Shown from the saved segmentation." : "Segmented.");
        this.show(entry, shownOf(entry));
      }
      return entry;
    });
  }

  // Shows structures `names` of `record` over its series' images; an empty list hides.
  show(record: Segmentation, names: string[]): void {
    if (names.length === 0) {
      this.hide();
      return;
    }
    const shown: Shown = { record, names, hidden: new Set(), opacity: new Map() };
    this.shown = shown;
    const labelOf = new Map(record.structures.map((m, i) => [i + 1, m.id]));
    const labels = [...labelOf].filter(([, id]) => names.includes(id)).map(([label]) => label);
    this.structureLabels = new SavedLabels(record.seriesId, record.id, labels, (label) => {
      const id = labelOf.get(label);
      return id && !shown.hidden.has(id) && this.shown === shown ? structureColour(id) : null;
    }, (label) => shown.opacity.get(labelOf.get(label) ?? "") ?? DEFAULT_OPACITY, (text) => this.setStatus(this.status, text, true));
    this.drawLabels();
    this.renderTable();
    this.renderOrgans();
  }

  hide(): void {
    this.shown = null;
    this.structureLabels = null;
    this.drawLabels();
    this.renderTable();
    this.surfaces.close();
  }

  // The structures and the outlined organ over the images, whichever are shown; an organ
  // outlined leaves the structures as they are, as a result opened again shows both.
  private drawLabels(): void {
    const under = this.structureLabels, over = this.outlineLabels;
    const sameSeries = under && over && under.seriesId === over.seriesId;
    this.viewer.showLabels(sameSeries ? new LayeredLabels(under, over) : (under ?? over));
  }

  private imageLink(image: number | null): HTMLElement {
    if (image === null) return el("span", { text: "–" });
    return button(String(image), () => void this.viewer.goToIndex(image - 1), "link", `Go to image ${image}`);
  }

  // One entry per structure shown: its show/hide box, colour and name, its opacity, then
  // its measurements, each image a link to it.
  private renderTable(): void {
    this.table.replaceChildren();
    const shown = this.shown;
    this.shownSection.hidden = !shown;
    if (!shown) return;
    const byId = new Map(shown.record.structures.map((m) => [m.id, m]));
    const number = (v: number | null | undefined, unit = "") => (v === null || v === undefined ? "–" : v + unit);
    for (const name of shown.names) {
      const m: StructureMeasurement | undefined = byId.get(name);
      const box = el("input", { attrs: { type: "checkbox", "aria-label": "Show " + structureTitle(name) } });
      box.checked = !shown.hidden.has(name);
      box.addEventListener("change", () => {
        if (box.checked) shown.hidden.delete(name);
        else shown.hidden.add(name);
        this.viewer.redrawLabels();
      });
      const head = el("label", { className: "seg-structure-head" }, box,
        el("span", { className: "swatch", attrs: { style: `background: rgb(${structureColour(name).join(",")})` } }),
        el("strong", { text: structureTitle(name) }),
        m?.truncated ? el("span", { className: "muted", text: "cut off by the scan's edge" }) : "");
      const opacity = el("input", { attrs: { type: "range", min: "0", max: "100", value: String(Math.round(100 * (shown.opacity.get(name) ?? DEFAULT_OPACITY))), "aria-label": structureTitle(name) + " opacity" } });
      opacity.addEventListener("input", () => {
        shown.opacity.set(name, Number(opacity.value) / 100);
        this.viewer.redrawLabels();
      });
      const measures = el("dl", { className: "seg-measures" });
      const add = (term: string, value: string | HTMLElement) => measures.append(el("dt", { text: term }), el("dd", {}, value));
      if (!m?.found) add("Found", "no");
      else {
        add("Volume", number(m.volumeMl, " mL"));
        add("Mean HU", number(m.meanHu));
        add("Core HU", number(m.coreHu));
        add("Core fat", number(m.coreFatPercent, " %"));
        add("Extent", m.extentMm.join(" × ") + " mm");
        add("Images", el("span", { className: "range" }, this.imageLink(m.firstImage), "–", this.imageLink(m.lastImage)));
        add("Largest on", this.imageLink(m.largestImage));
      }
      this.table.append(el("div", { className: "seg-structure", attrs: { "data-structure": name } }, head,
        m?.found ? el("label", { className: "seg-opacity", text: "Opacity " }, opacity) : "", measures));
    }
  }

  // The surfaces of the structures shown (those not hidden) in the 3D view.
  async openSurfaces(): Promise<void> {
    const shown = this.shown;
    if (!shown) throw new Error("Segment the structures to show in 3D first.");
    const labels = shown.record.structures
      .map((m, i) => ({ id: m.id, found: m.found, label: i + 1 }))
      .filter((s) => s.found && shown.names.includes(s.id) && !shown.hidden.has(s.id))
      .map((s) => ({ label: s.label, colour: structureColour(s.id) }));
    await this.surfaces.open(shown.record.seriesId, shown.record.id, labels);
  }

  // The active series' volume rendered whole in the 3D view.
  async openVolume(): Promise<void> {
    const series = this.viewer.active()?.series;
    if (!series) throw new Error("No image is open in the viewer. Open a study first.");
    await this.surfaces.openVolume(series);
  }

  // Screens the active series (or shows its saved screening) and outlines organ `organ`
  // (the top finding's organ when none is asked).
  async runScreen(organ: string | null): Promise<{ record: OrvexScreen; outlined: OrvexScreenOrgan | null }> {
    return this.tracked("orvex", "Open an abdominal CT series first.", async (seriesId) => {
      const { entry } = await screen(seriesId);
      if (this.seriesSeen !== seriesId) return { record: entry, outlined: null };
      this.setStatus(this.screenStatus, "");
      return this.showScreen(entry, organ);
    });
  }

  // From the panel: the screening shown at the outlined organ's largest image.
  private async screenAndGo(): Promise<void> {
    try {
      const { outlined } = await this.runScreen(null);
      if (outlined) await this.viewer.goToIndex(outlined.largestImage - 1);
    } catch {
      // shown in the status line
    }
  }

  // `outlining`: whether an organ is outlined over the images (the one asked, else the
  // top finding's).
  private showScreen(record: OrvexScreen, organ: string | null, outlining = true) {
    const outlined = outlining ? organToOutline(record, organ) : null;
    this.screening = { record, outlined };
    if (outlined) this.outline(outlined);
    else if (this.outlineLabels) {
      this.outlineLabels = null;
      this.drawLabels();
    }
    this.renderOrgans();
    this.findingsTable.hidden = false;
    this.findings.replaceChildren(...rankedFindings(record).map((f) =>
      el("tr", {}, el("td", { text: f.finding }), el("td", { text: f.organName || f.organ }), el("td", { text: f.score.toFixed(2) }))));
    return this.screening;
  }

  // Outlines one organ of the screening over the images, over the structures shown.
  outline(organ: OrvexScreenOrgan): void {
    const screening = this.screening;
    if (!screening) return;
    screening.outlined = organ;
    this.outlineLabels = new SavedLabels(screening.record.seriesId, screening.record.id, [organ.label],
      (label) => (label === organ.label && this.screening?.outlined === organ ? OUTLINE : null), () => 1,
      (text) => this.setStatus(this.screenStatus, text, true), OUTLINE_WIDTH);
    this.drawLabels();
    this.renderOrgans();
  }

  private renderOrgans(): void {
    const screening = this.screening;
    this.organs.replaceChildren();
    if (!screening) return;
    for (const organ of screening.record.organs) {
      const name = button(organ.name, () => {
        this.outline(organ);
        void this.viewer.goToIndex(organ.largestImage - 1);
      }, "link organ" + (screening.outlined === organ ? " on" : ""), "Outline the " + organ.name.toLowerCase());
      this.organs.append(el("div", { className: "seg-organ", attrs: { "data-organ": organ.id } }, name,
        el("span", { className: "range" }, "images ", this.imageLink(organ.firstImage), "–", this.imageLink(organ.lastImage), ", largest ", this.imageLink(organ.largestImage)),
        organ.truncated ? el("span", { className: "muted", text: " (cut off)" }) : ""));
    }
  }
}
