// The library: the studies as the back end lists them, import by the dialogs or by
// dropping files, its progress with cancel, the summary with its issues, export and
// removal of a study, and the example studies.
import { invoke, listen, schemeUrl } from "../../backend";
import type { ImportSummary, SeriesSummary, StudySummary } from "../../imaging/types";
import { clearBanners } from "../../lib/banners";
import { button, el, errorText, toast } from "../../lib/dom";
import { EXAMPLES } from "../../services/examples";
import { askInPage } from "../../lib/modal";
import { saysWhyItFails } from "../../lib/thumb_failure";
import { warmLayoutAtStart } from "../../lib/layout_warm_up";
import { pathsFromUriList } from "../../lib/file_uris";
import { formatDicomDate, formatPersonName, importSummaryText, plural, progressFraction, progressText } from "../../lib/format";

// The progress panel comes once an import has run this long: a quick one shows its
// summary alone, without a panel that flashes in and out and moves the list twice.
const PROGRESS_DELAY_MS = 250;

export interface LibraryHooks {
  openSeries(study: StudySummary, series: SeriesSummary): void;
  // The studies asked of the library service, which tells the other features.
  listStudies(): Promise<StudySummary[]>;
}

export class LibraryScreen {
  private studies: StudySummary[] = [];
  private importing = false;
  // Listings of the studies under way (refresh).
  private listings = 0;
  private readonly list: HTMLDivElement;
  private readonly progress: HTMLDivElement;
  private readonly progressBar: HTMLProgressElement;
  private readonly progressLabel: HTMLSpanElement;
  private readonly summary: HTMLDivElement;
  private readonly importButtons: HTMLButtonElement[];
  private readonly search: HTMLInputElement;
  private readonly toolbar: HTMLElement;

  constructor(private readonly root: HTMLElement, private readonly hooks: LibraryHooks) {
    this.importButtons = [
      button("Import files…", () => void this.importFromDialog(false), "btn primary", "Import DICOM files or ZIP archives (Ctrl+O)"),
      button("Import folder…", () => void this.importFromDialog(true), "btn", "Import a DICOM folder (Ctrl+Shift+O)"),
    ];
    this.search = el("input", { className: "search", attrs: { type: "search", placeholder: "Filter by patient, description or modality", "aria-label": "Filter studies" } });
    this.search.addEventListener("input", () => this.render());
    this.progressBar = el("progress", { attrs: { max: "1", value: "0" } });
    this.progressLabel = el("span", { className: "progress-label" });
    this.progress = el("div", { className: "import-progress", attrs: { hidden: "" } },
      this.progressLabel, this.progressBar, button("Cancel", () => void invoke("cancel_import"), "btn danger", "Stop the import (Esc)"));
    this.summary = el("div", { className: "import-summary", attrs: { hidden: "" } });
    this.list = el("div", { attrs: { id: "studies", "aria-label": "Studies" } });
    const toolbar = (this.toolbar = el("div", { className: "library-toolbar" }, ...this.importButtons, this.search));
    const drop = el("div", { className: "drop-hint", text: "Drop DICOM files, folders or ZIP archives anywhere on this screen to import them." });
    root.append(el("div", { className: "library" }, toolbar, this.progress, this.summary, drop, this.list, this.examplesSection()));
    this.wireDrop();
    warmLayoutAtStart(() => [
      el("div", { className: "import-summary" }, ...this.summaryContent(WARM_UP_SUMMARY)),
      this.studyCard(WARM_UP_STUDY, false),
    ]);
    listen("import-progress", (p) => {
      this.progressLabel.textContent = progressText(p);
      this.progressBar.value = progressFraction(p);
    });
  }

  // Controls of other features at the end of the toolbar.
  addTool(tools: HTMLElement): void {
    this.toolbar.append(tools);
  }

  isImporting(): boolean {
    return this.importing;
  }

  async refresh(): Promise<void> {
    // While the studies are listed again the list says so: its cards are about to be
    // replaced (what the page tests wait out before they click one).
    this.listings += 1;
    this.list.dataset.listing = "";
    try {
      this.studies = await this.hooks.listStudies();
    } catch (error) {
      toast(errorText(error), "error", { action: "list-studies" });
      return;
    } finally {
      if (--this.listings === 0) delete this.list.dataset.listing;
    }
    clearBanners("list-studies");
    this.render();
  }

  private examplesSection(): HTMLElement {
    const grid = el("div", { className: "examples" });
    for (const example of EXAMPLES) {
      const image = el("img", { attrs: { alt: "", loading: "lazy" } });
      image.src = schemeUrl("/sample", { file: example.thumbnail });
      image.addEventListener("error", () => image.classList.add("missing"));
      const facts = [example.modality, plural(example.images, "image"), example.size];
      if (example.timePoints) facts.push(plural(example.timePoints, "time point"));
      const card = el("button", { className: "example", attrs: { type: "button" }, title: "Open this example study" },
        image, el("strong", { text: example.title }), el("span", { className: "meta", text: facts.join(" · ") }));
      card.addEventListener("click", () => void this.runImport(() => invoke("open_sample", { id: example.id }), example.title));
      grid.append(card);
    }
    return el("details", { className: "examples-section" }, el("summary", { text: "Example studies" }), grid);
  }

  private wireDrop(): void {
    this.root.addEventListener("dragover", (event) => {
      event.preventDefault();
      this.root.classList.add("dragging");
    });
    this.root.addEventListener("dragleave", () => this.root.classList.remove("dragging"));
    this.root.addEventListener("drop", (event) => {
      event.preventDefault();
      this.root.classList.remove("dragging");
      const paths = pathsFromUriList(event.dataTransfer?.getData("text/uri-list") ?? "");
      if (paths.length === 0) {
        toast("The drop did not say where those files are; use Import files… or Import folder… instead.", "error", { action: "import" });
        return;
      }
      void this.importPaths(paths);
    });
  }

  async importFromDialog(folder: boolean): Promise<void> {
    if (this.refusedWhileImporting()) return;
    let paths: string[];
    try {
      paths = await invoke("pick_paths", { folder });
    } catch (error) {
      toast(errorText(error), "error", { action: "import" });
      return;
    }
    if (paths.length > 0) await this.importPaths(paths);
  }

  importPaths(paths: string[]): Promise<void> {
    return this.runImport(() => invoke("import_paths", { paths }), plural(paths.length, "item"));
  }

  // A second import is refused while one runs, with a line: in its first quarter second
  // the import buttons are not disabled yet.
  private refusedWhileImporting(): boolean {
    if (this.importing) toast("An import is already running.", "error");
    return this.importing;
  }

  private async runImport(start: () => Promise<ImportSummary>, what: string): Promise<void> {
    if (this.refusedWhileImporting()) return;
    this.importing = true;
    clearBanners("import");
    this.summary.hidden = true;
    this.progressLabel.textContent = `Importing ${what}…`;
    this.progressBar.removeAttribute("value");
    // The import buttons are disabled with the panel's coming, in the same paint: a quick
    // import changes nothing on the screen until its summary (each paint takes the CPU
    // from the import's threads where the GL is software); meanwhile a second import is
    // refused with a line.
    const showProgress = window.setTimeout(() => {
      this.progress.hidden = false;
      this.importButtons.forEach((b) => (b.disabled = true));
    }, PROGRESS_DELAY_MS);
    try {
      const summary = await start().finally(() => window.clearTimeout(showProgress));
      // The summary takes the panel's place while the list is asked.
      this.progress.hidden = true;
      this.showSummary(summary);
      await this.refresh();
    } catch (error) {
      toast(errorText(error), "error", { action: "import" });
    } finally {
      this.importing = false;
      this.importButtons.forEach((b) => (b.disabled = false));
      this.progress.hidden = true;
    }
  }

  private showSummary(summary: ImportSummary): void {
    this.summary.replaceChildren(...this.summaryContent(summary));
    this.summary.classList.toggle("has-issues", summary.issues.length > 0);
    this.summary.hidden = false;
  }

  private summaryContent(summary: ImportSummary): HTMLElement[] {
    const content: HTMLElement[] = [el("p", { className: "summary-line", text: importSummaryText(summary) })];
    if (summary.issues.length > 0) {
      const table = el("table", { className: "issues" }, el("thead", {}, el("tr", {}, el("th", { text: "File" }), el("th", { text: "Why it was not imported" }))));
      const body = el("tbody");
      for (const issue of summary.issues) body.append(el("tr", {}, el("td", { text: issue.file }), el("td", { text: issue.reason })));
      table.append(body);
      content.push(table);
    }
    content.push(button("Dismiss", () => (this.summary.hidden = true), "btn small"));
    return content;
  }

  private matches(study: StudySummary, filter: string): boolean {
    if (!filter) return true;
    const text = [study.patientName, study.patientId, study.description, study.modalities.join(" "), study.date].join(" ").toLowerCase();
    return text.includes(filter);
  }

  private render(): void {
    const filter = this.search.value.trim().toLowerCase();
    this.list.replaceChildren();
    if (this.studies.length === 0) {
      this.list.append(el("p", { className: "empty", text: "The library is empty. Import DICOM files, a folder or a ZIP archive, or open an example study." }));
      return;
    }
    const shown = this.studies.filter((s) => this.matches(s, filter));
    if (shown.length === 0) this.list.append(el("p", { className: "empty", text: "No study matches the filter." }));
    for (const study of shown) this.list.append(this.studyCard(study));
  }

  // `thumbnails` false leaves the images without an address (the warm-up's card).
  private studyCard(study: StudySummary, thumbnails = true): HTMLElement {
    const images = study.series.reduce((n, s) => n + s.frameCount, 0);
    const head = el("div", { className: "study-head" },
      el("div", { className: "study-title" },
        el("strong", { text: formatPersonName(study.patientName) || "Anonymous" }),
        el("span", { className: "pid", text: study.patientId })),
      el("div", { className: "study-facts" },
        el("span", { text: formatDicomDate(study.date) }),
        el("span", { text: study.description || "Untitled study" }),
        el("span", { className: "modalities", text: study.modalities.join(" · ") }),
        el("span", { text: plural(study.series.length, "series", "series") + ", " + plural(images, "image") })),
      el("div", { className: "study-actions" },
        button("Open", () => study.series[0] && this.hooks.openSeries(study, study.series[0]), "btn primary small"),
        button("Export…", () => void this.exportStudy(study), "btn small", "Save this study as a ZIP archive"),
        button("Remove", () => void this.removeStudy(study), "btn danger small", "Remove this study from the library")));
    const strip = el("div", { className: "series-strip" });
    for (const series of study.series) {
      const image = el("img", { attrs: { alt: series.description || "Series", width: "96", height: "96" } });
      if (thumbnails) image.src = schemeUrl("/thumb", { series: series.id });
      saysWhyItFails(image, series.id);
      const figure = el("figure", { className: "series-thumb", title: "Open this series", attrs: { "data-series": series.id } }, image,
        el("figcaption", { text: `${series.modality} · ${series.description || "Series"} · ${plural(series.frameCount, "image")}` }));
      figure.addEventListener("click", () => this.hooks.openSeries(study, series));
      strip.append(figure);
    }
    return el("section", { className: "study", attrs: { "data-study": study.id } }, head, strip);
  }

  private async exportStudy(study: StudySummary): Promise<void> {
    try {
      const written = await invoke("export_study", { studyUid: study.id });
      if (written) toast("The study was exported.", "info", { action: "export" });
      else clearBanners("export");
    } catch (error) {
      toast(errorText(error), "error", { action: "export" });
    }
  }

  private async removeStudy(study: StudySummary): Promise<void> {
    if (!(await askInPage("Remove study", `Remove ${studyNamed(study)} from the library? Its images and its workspace items are deleted.`, "Remove"))) return;
    try {
      await invoke("remove_study", { id: study.id });
      toast("The study was removed.", "info", { action: "remove" });
    } catch (error) {
      toast(errorText(error), "error", { action: "remove" });
    }
    await this.refresh();
  }
}

// What the start lays out once out of sight: a summary with an issue and a study card,
// with every kind of text that theirs have.
const WARM_UP_SUMMARY: ImportSummary = { added: 1, duplicates: 0, studyIds: [], issues: [{ file: "a.dcm", reason: "Not DICOM." }] };
const WARM_UP_STUDY: StudySummary = {
  id: "", description: "Study", patientName: "Doe^Jane", patientId: "1", date: "20200101", modalities: ["CT"],
  series: [{ id: "", uid: "", description: "Series", modality: "CT", number: 1, instances: [], frameCount: 1, volumeReason: null }],
};

// A study as the remove question names it: one patient may have several in the library.
function studyNamed(study: StudySummary): string {
  const date = formatDicomDate(study.date);
  const patient = formatPersonName(study.patientName);
  return [study.description ? `the study "${study.description}"` : "this study", date && `of ${date}`, patient && `(${patient})`].filter(Boolean).join(" ");
}

