// The template picker: every template by category (the study's category first), a
// search as the user types, and Enter to open what the request names, as the back end's
// picker decides; Escape closes it.
import { invoke } from "../../backend";
import type { TemplateGroup, TemplateMatches, TemplateSummary } from "../../contract/records";
import { el, errorText } from "../../lib/dom";

export type { TemplateSummary };

export class TemplatePicker {
  readonly root: HTMLElement;
  private readonly search: HTMLInputElement;
  private readonly list: HTMLDivElement;
  private readonly hint: HTMLParagraphElement;
  private modality: string | undefined;
  private existing: string | null = null;
  private asked = 0;
  onPick: (template: TemplateSummary) => void = () => {};
  onClose: () => void = () => {};

  constructor() {
    this.search = el("input", { className: "template-search", attrs: { type: "search", placeholder: "Find a template: chest CT, MR knee…", "aria-label": "Find a template", spellcheck: "false" } });
    this.search.addEventListener("input", () => void this.refresh());
    this.search.addEventListener("keydown", (event) => {
      if (event.key === "Enter") void this.openRequest();
    });
    this.hint = el("p", { className: "template-hint meta", attrs: { hidden: "" } });
    this.list = el("div", { className: "template-list", attrs: { role: "listbox", "aria-label": "Report templates" } });
    this.root = el("div", { className: "template-picker" }, this.search, this.hint, this.list);
    this.root.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      this.onClose();
    });
  }

  // Shows every template for a study of `modality`; `existing` is the report's own.
  // `focus`: the find box takes the keyboard (the user asked for the list), else the
  // keyboard stays where it is (the list came up by itself).
  async show(modality: string | undefined, existing: string | null, focus = true): Promise<void> {
    this.modality = modality || undefined;
    this.existing = existing;
    this.search.value = "";
    this.say("");
    await this.refresh();
    if (focus) this.search.focus();
  }

  private say(text: string): void {
    this.hint.textContent = text;
    this.hint.hidden = text === "";
  }

  private args<T extends object>(extra: T): T & { modality?: string } {
    return this.modality ? { ...extra, modality: this.modality } : extra;
  }

  // The list for what the search field holds now; an answer that comes after a newer
  // question is dropped.
  private async refresh(): Promise<void> {
    const query = this.search.value.trim();
    const asked = ++this.asked;
    try {
      if (!query) {
        const groups = await invoke("report_templates", this.args({}));
        if (asked === this.asked) this.renderGroups(groups);
      } else {
        const found = await invoke("report_search", this.args({ query }));
        if (asked === this.asked) this.renderMatches(found);
      }
    } catch (error) {
      if (asked === this.asked) this.say(errorText(error));
    }
  }

  private async openRequest(): Promise<void> {
    const query = this.search.value.trim();
    try {
      const args: { query: string; existing?: string; modality?: string } = this.args({ query });
      if (this.existing) args.existing = this.existing;
      const state = await invoke("report_open", args);
      if (state.choose) {
        const chosen = await invoke("report_template", { id: state.choose });
        if (chosen) return this.onPick(chosen);
      }
      if (state.search) this.search.value = state.search;
      await this.refresh();
      if (state.candidates.length > 0) this.say("Several templates fit: pick one.");
      else this.say(query ? `No template fits “${query}”.` : "");
    } catch (error) {
      this.say(errorText(error));
    }
  }

  private item(template: TemplateSummary, best = false): HTMLButtonElement {
    const facts = [template.modality, template.bodyPart].filter(Boolean).join(" · ");
    const item = el("button", { className: "template-item" + (best ? " best" : ""), attrs: { type: "button", role: "option", "data-template": template.id } },
      el("span", { text: template.name }), el("span", { className: "meta", text: best ? "Best match" : facts }));
    if (template.id === this.existing) item.classList.add("on");
    item.addEventListener("click", () => this.onPick(template));
    return item;
  }

  private renderGroups(groups: TemplateGroup[]): void {
    this.list.replaceChildren();
    if (groups.every((g) => g.templates.length === 0)) this.list.append(el("p", { className: "meta", text: "No report templates are installed." }));
    for (const group of groups) {
      if (group.templates.length === 0) continue;
      this.list.append(el("div", { className: "template-group", text: group.label }), ...group.templates.map((t) => this.item(t)));
    }
  }

  private renderMatches(found: TemplateMatches): void {
    this.list.replaceChildren();
    if (found.matches.length === 0) this.list.append(el("p", { className: "meta", text: "No template matches." }));
    for (const template of found.matches) this.list.append(this.item(template, template.id === found.best));
  }
}
