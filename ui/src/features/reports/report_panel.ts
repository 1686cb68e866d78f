// The report of the open study beside the viewports: its template, the observations
// the user dictates or types (each on the image it was made on, or on a key image), the
// report text, a draft by AI with stop when AI is set up, and copy to the clipboard.
import { invoke, listen } from "../../backend";
import { copyText } from "../../lib/clipboard";
import { button, el, errorText, showPanel } from "../../lib/dom";
import { formatPersonName } from "../../lib/format";
import { askInPage } from "../../lib/modal";
import type { ViewerService } from "../../services/viewer_service";
import type { WorkspaceService } from "../../services/workspace_service";
import { formattedHtml, formattedNodes } from "../../lib/formatted_text";
import { imageLabel, newReport, putReport, type Report, reportOf, type SavedView, withObservation, withoutObservation } from "./report_record";
import { ReportStore } from "./report_store";
import { type TemplateSummary, TemplatePicker } from "./template_picker";
import { showInViewer } from "./view_target";

const nowText = () => new Date().toISOString();
// How often a stop is asked again while the draft it is for has not yet begun.
const STOP_AGAIN_MS = 100;

export class ReportPanel {
  readonly root: HTMLElement;
  readonly toggle: HTMLButtonElement;
  private readonly store: ReportStore;
  private readonly picker = new TemplatePicker();
  private readonly studyLine: HTMLSpanElement;
  private readonly body: HTMLDivElement;
  private readonly empty: HTMLParagraphElement;
  private readonly templateName: HTMLElement;
  private readonly changeTemplate: HTMLButtonElement;
  private readonly observations: HTMLOListElement;
  private readonly entry: HTMLTextAreaElement;
  private readonly viewChoice: HTMLSelectElement;
  private readonly text: HTMLTextAreaElement;
  private readonly preview: HTMLDivElement;
  private readonly draft: HTMLButtonElement;
  private readonly aiHint: HTMLParagraphElement;
  private readonly status: HTMLParagraphElement;
  private templateNames = new Map<string, string>();
  private generating = false;
  // Counts the drafts; the user pressed Stop on the running one, whose end is no failure.
  private draftNumber = 0;
  private stopAsked = false;
  private aiReady = false;
  // The user closed the list of templates that came up by itself: it stays closed for
  // this study until asked for again.
  private pickerDismissed = false;

  constructor(private readonly viewer: ViewerService, workspace: WorkspaceService) {
    this.store = new ReportStore(workspace);
    this.toggle = button("Report", () => void this.setOpen(this.root.hidden, true), "tool", "Write the study's report");
    this.studyLine = el("span", { className: "meta report-study" });
    this.templateName = el("strong", { className: "template-name" });
    this.changeTemplate = button("Change…", () => void this.openPicker(), "btn small");
    this.picker.root.hidden = true;
    this.picker.onPick = (template) => this.chooseTemplate(template);
    this.picker.onClose = () => {
      this.picker.root.hidden = true;
      this.pickerDismissed = true;
      this.changeTemplate.focus();
    };
    this.observations = el("ol", { className: "observations", attrs: { "aria-label": "Observations" } });
    this.entry = el("textarea", { className: "observation-entry", attrs: { rows: "2", placeholder: "Dictate or type an observation, then Enter", "aria-label": "New observation" } });
    this.entry.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.shiftKey) {
        event.preventDefault();
        this.addObservation();
      }
    });
    this.viewChoice = el("select", { className: "view-choice", attrs: { "aria-label": "Image of the observation" } });
    this.text = el("textarea", { className: "report-text", attrs: { rows: "14", placeholder: "The report text. Draft it with AI from the template and the observations, or write it here.", "aria-label": "Report text" } });
    this.text.addEventListener("input", () => {
      this.edit((r) => ({ ...r, text: this.text.value }));
      this.renderPreview();
    });
    this.preview = el("div", { className: "report-preview", attrs: { "aria-label": "The report as it reads" } });
    this.draft = button("Draft with AI", () => void (this.generating ? this.stop() : this.generate()), "btn primary", "Write the report from the template and the observations");
    this.aiHint = el("p", { className: "meta", text: "Set up AI in Settings to draft the report with AI.", attrs: { hidden: "" } });
    this.status = el("p", { className: "report-status", attrs: { role: "status" } });
    this.empty = el("p", { className: "meta report-empty", text: "Open a study to write its report." });
    this.body = el("div", { className: "report-scroll" },
      el("section", {}, el("h3", { text: "Template" }), el("div", { className: "template-line" }, this.templateName, this.changeTemplate), this.picker.root),
      el("section", {}, el("h3", { text: "Observations" }), this.observations, this.entry,
        el("div", { className: "row" }, this.viewChoice, button("Add", () => this.addObservation(), "btn small"))),
      el("section", {}, el("h3", { text: "Report" }), this.text, this.preview,
        el("div", { className: "row" }, this.draft, button("Copy", () => void this.copy(), "btn", "Copy the report text to the clipboard")),
        this.aiHint, this.status));
    this.root = el("aside", { className: "report-panel", attrs: { hidden: "", "aria-label": "Report" } },
      el("div", { className: "panel-head" }, el("strong", { text: "Report" }), this.studyLine,
        button("×", () => void this.setOpen(false), "tool close", "Close the report")),
      this.empty, this.body);
    // The workspace read again (a restore, the back end's items) or its key images changed.
    this.store.onChange(() => {
      if (this.isOpen()) this.render();
    });
    listen("ai-setup-changed", () => void this.checkAi());
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  // `asked`: opened by the user, whose keyboard then goes to the list of templates
  // when one comes up; opened by a tool (a dictation), the keyboard stays where it is.
  async setOpen(open: boolean, asked = false): Promise<void> {
    showPanel(this.root, this.toggle, open);
    this.viewer.refit();
    if (!open) return void this.store.flush();
    if (asked) this.pickerDismissed = false;
    await this.checkAi();
    this.render(asked);
  }

  // The study's report as the viewer's state tells it; none without a study.
  summary(): { template: string | null; generated: boolean; open: boolean; observations: number } | null {
    if (!this.viewer.currentStudy()) return null;
    const report = this.current();
    const template = report?.templateId ?? null;
    return { template: template ? this.templateNames.get(template) ?? template : null, generated: Boolean(report?.generatedAt), open: this.isOpen(), observations: report?.observations.length ?? 0 };
  }

  // Chooses the template that `query` names for the study's modality: the chosen name,
  // or the candidates when the query fits several. `check` as for `draftNow`.
  async chooseByName(query: string, check: () => void = () => {}): Promise<{ template: string } | { candidates: string[] }> {
    const found = await invoke("report_search", { query, modality: this.modality() ?? null });
    check();
    const best = found.matches.find((m) => m.id === found.best) ?? (found.matches.length === 1 ? found.matches[0] : undefined);
    if (!best) return { candidates: found.matches.slice(0, 8).map((m) => m.name) };
    this.chooseTemplate(best);
    return { template: best.name };
  }

  // Drafts the report as the button does, without asking to replace a text; resolves
  // with the text, or rejects with the failure's sentence. `check` throws when the
  // draft is no longer wanted: then nothing of it is kept.
  async draftNow(check: () => void = () => {}): Promise<string> {
    const asked = this.current() ?? newReport(this.viewer.currentStudy()?.id ?? "", nowText());
    if (!asked.templateId) throw new Error("Choose a template first.");
    if (asked.observations.length === 0) throw new Error("Add at least one observation first.");
    const text = await invoke("report_generate", { report: asked });
    check();
    const now = nowText();
    const latest = this.store.all().find((r) => r.id === asked.id) ?? asked;
    this.store.set(putReport(this.store.all(), { ...latest, text, generatedAt: now, updatedAt: now }));
    if (this.current()?.id === asked.id) this.text.value = text;
    return text;
  }

  // Opens the panel with `text`, a draft written elsewhere, as the report's text of the
  // study in view; a text of the report's own is replaced only once the user agrees.
  async openDraft(text: string): Promise<boolean> {
    const report = this.current();
    if (!this.viewer.currentStudy()) return false;
    if (report?.text.trim() && report.text !== text && !(await askInPage("Scan review report", "Replace the report text with the review's draft?", "Replace"))) return false;
    const now = nowText();
    this.edit((r) => ({ ...r, text, generatedAt: now }));
    this.text.value = text;
    await this.setOpen(true);
    // The draft is what the user came for: no template to choose first.
    this.picker.root.hidden = true;
    this.text.focus();
    this.text.scrollIntoView({ block: "nearest" });
    this.say("The review's draft is in the report. Check it against the images before you use it.");
    return true;
  }

  // The viewer shows another study (or none).
  studyChanged(): void {
    this.picker.root.hidden = true;
    this.pickerDismissed = false;
    if (this.isOpen()) this.render();
  }

  private async checkAi(): Promise<void> {
    try {
      const status = await invoke("settings_get");
      this.aiReady = Boolean(status.provider) && status.providerReady;
    } catch {
      this.aiReady = false;
    }
    this.renderAi();
  }

  private current(): Report | undefined {
    const study = this.viewer.currentStudy();
    return study ? reportOf(this.store.all(), study.id) : undefined;
  }

  // Applies `change` to the study's report, making the report first when it has none.
  private edit(change: (report: Report) => Report): Report | undefined {
    const study = this.viewer.currentStudy();
    if (!study) return undefined;
    const before = reportOf(this.store.all(), study.id) ?? newReport(study.id, nowText());
    const after = { ...change(before), updatedAt: nowText() };
    this.store.set(putReport(this.store.all(), after));
    return after;
  }

  private say(text: string, failure = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("error", failure);
  }

  private modality(): string | undefined {
    return this.viewer.active()?.series?.modality ?? this.viewer.currentStudy()?.modalities[0];
  }

  // `asked`: the user asked for the list, which then takes the keyboard.
  private async openPicker(asked = true): Promise<void> {
    this.picker.root.hidden = false;
    if (asked) this.pickerDismissed = false;
    await this.picker.show(this.modality(), this.current()?.templateId ?? null, asked);
  }

  private chooseTemplate(template: TemplateSummary): void {
    this.templateNames.set(template.id, template.name);
    this.edit((r) => ({ ...r, templateId: template.id }));
    this.picker.root.hidden = true;
    this.render();
    if (!this.aiReady) void this.startFromTemplate(template.id);
  }

  // Without AI to draft it, an empty report starts as the template's sections, for the
  // reader to fill in by hand.
  private async startFromTemplate(id: string): Promise<void> {
    const template = await invoke("report_template", { id }).catch(() => null);
    const report = this.current();
    if (!template || report?.templateId !== id || report.text.trim()) return;
    this.edit((r) => ({ ...r, text: template.content }));
    this.render();
  }

  // The name of the report's template, asked of the back end once.
  private async templateLabel(id: string): Promise<string> {
    const known = this.templateNames.get(id);
    if (known) return known;
    try {
      const template = await invoke("report_template", { id });
      const name = template ? template.name : `${id} (no longer installed)`;
      this.templateNames.set(id, name);
      return name;
    } catch (error) {
      return errorText(error);
    }
  }

  private chosenView(): SavedView | null {
    const choice = this.viewChoice.value;
    if (choice === "current") return this.viewer.captureView();
    if (choice.startsWith("key:")) return this.store.views().find((k) => "key:" + k.id === choice)?.view ?? null;
    return null;
  }

  addObservation(text = this.entry.value): void {
    const said = text.trim();
    if (!said || !this.viewer.currentStudy()) return;
    const view = this.chosenView();
    this.edit((r) => withObservation(r, said, view, nowText()));
    if (text === this.entry.value) this.entry.value = "";
    this.say(this.viewChoice.value === "current" && !view ? "This view shows no single image: the observation is not tied to one." : "");
    this.renderObservations();
  }

  private removeObservation(id: string): void {
    this.edit((r) => withoutObservation(r, id, nowText()));
    this.renderObservations();
  }

  async generate(): Promise<void> {
    const report = this.current();
    if (report?.text.trim() && !(await askInPage("Draft with AI", "Replace the report text with a new draft?", "Replace"))) return;
    const asked = report ?? newReport(this.viewer.currentStudy()?.id ?? "", nowText());
    this.generating = true;
    this.draftNumber += 1;
    this.stopAsked = false;
    this.renderAi();
    this.say("Drafting the report with AI…");
    try {
      const text = await invoke("report_generate", { report: asked });
      const now = nowText();
      const latest = this.store.all().find((r) => r.id === asked.id) ?? asked;
      this.store.set(putReport(this.store.all(), { ...latest, text, generatedAt: now, updatedAt: now }));
      if (this.current()?.id === asked.id) this.text.value = text;
      this.say("Draft ready. Check it against the images before you use it.");
    } catch (error) {
      this.say(errorText(error), !this.stopAsked);
    } finally {
      this.generating = false;
      this.renderAi();
    }
  }

  // The back end stops only a draft that has begun, and a draft's start can take a while
  // (the local model's server may have to start first), so the stop is asked again
  // until the draft ends.
  private async stop(): Promise<void> {
    if (this.stopAsked) return;
    this.stopAsked = true;
    const draft = this.draftNumber;
    while (this.generating && this.draftNumber === draft) {
      await invoke("report_stop");
      await new Promise((resolve) => setTimeout(resolve, STOP_AGAIN_MS));
    }
  }

  private async copy(): Promise<void> {
    const text = this.text.value.trim();
    if (!text) return this.say("The report is empty: nothing to copy.", true);
    try {
      await copyText(text, formattedHtml(text));
      this.say("The report is on the clipboard.");
    } catch (error) {
      this.say(errorText(error), true);
    }
  }

  // `asked`: the user opened the panel (see setOpen).
  private render(asked = false): void {
    const study = this.viewer.currentStudy();
    this.empty.hidden = Boolean(study);
    this.body.hidden = !study;
    this.studyLine.textContent = study ? formatPersonName(study.patientName) || study.description || "" : "";
    if (!study) return;
    const report = this.current();
    if (document.activeElement !== this.text) this.text.value = report?.text ?? "";
    const templateId = report?.templateId ?? null;
    if (templateId) {
      this.templateName.textContent = this.templateNames.get(templateId) ?? "…";
      void this.templateLabel(templateId).then((name) => {
        if (this.current()?.templateId === templateId) this.templateName.textContent = name;
      });
    } else {
      this.templateName.textContent = "None chosen";
      // A report begins with its template; one that has a text already needs none.
      if (this.picker.root.hidden && !report?.text.trim() && !this.pickerDismissed) void this.openPicker(asked);
    }
    this.changeTemplate.textContent = templateId ? "Change…" : "Choose…";
    this.renderViewChoice();
    this.renderObservations();
    this.renderPreview();
    this.renderAi();
  }

  // The report's text as it reads, its marks (bold, lists, headings) formatted.
  private renderPreview(): void {
    this.preview.replaceChildren(...formattedNodes(this.text.value));
    this.preview.hidden = this.text.value.trim() === "";
  }

  private renderViewChoice(): void {
    const study = this.viewer.currentStudy();
    const keep = this.viewChoice.value || "current";
    this.viewChoice.replaceChildren(
      el("option", { text: "On the image shown", attrs: { value: "current" } }),
      el("option", { text: "Not tied to an image", attrs: { value: "none" } }));
    for (const key of this.store.views().filter((k) => k.view.target.studyUID === study?.id)) {
      this.viewChoice.append(el("option", { text: "Key image: " + key.name, attrs: { value: "key:" + key.id } }));
    }
    this.viewChoice.value = [...this.viewChoice.options].some((o) => o.value === keep) ? keep : "current";
  }

  private renderObservations(): void {
    const study = this.viewer.currentStudy();
    const report = this.current();
    this.observations.replaceChildren();
    for (const observation of report?.observations ?? []) {
      const item = el("li", { className: "observation", attrs: { "data-observation": observation.id } }, el("span", { className: "observation-text", text: observation.text }));
      const view = observation.view;
      if (view && study) {
        const label = imageLabel([study], view.target);
        const go = button(label ?? "Image no longer in the library", () => void showInViewer(this.viewer, [study], view), "view-link", "Show the image of this observation");
        go.disabled = label === null;
        item.append(go);
      }
      item.append(button("×", () => this.removeObservation(observation.id), "tool remove", "Remove this observation"));
      this.observations.append(item);
    }
    if (!report || report.observations.length === 0) {
      this.observations.append(el("li", { className: "meta none", text: "No observations yet." }));
    }
  }

  private renderAi(): void {
    this.draft.hidden = !this.aiReady && !this.generating;
    this.aiHint.hidden = this.aiReady || this.generating;
    this.draft.textContent = this.generating ? "Stop" : "Draft with AI";
    this.draft.classList.toggle("danger", this.generating);
    this.draft.title = this.generating ? "Stop the draft" : "Write the report from the template and the observations";
  }
}
