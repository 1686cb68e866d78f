// The settings over `settings_get` and `settings_put`. A secret is entered but never
// shown back: the back end only says whether one is set. The labels, help and choices
// are the back end's, from the answer of `settings_get`.
import { invoke } from "../../backend";
import type { SettingDef, SettingsStatus } from "../../contract/records";
import { button, el, errorText, toast } from "../../lib/dom";

// The settings grouped under their headings, in table order.
function settingGroups(defs: SettingDef[]): { group: string; settings: SettingDef[] }[] {
  const groups: { group: string; settings: SettingDef[] }[] = [];
  for (const def of defs) {
    const last = groups[groups.length - 1];
    if (last && last.group === def.group) last.settings.push(def);
    else groups.push({ group: def.group, settings: [def] });
  }
  return groups;
}

export class SettingsScreen {
  private status: SettingsStatus | null = null;
  private defs: SettingDef[] = [];
  private readonly form: HTMLDivElement;
  private readonly head: HTMLDivElement;

  constructor(root: HTMLElement) {
    this.head = el("div", { className: "settings-head" });
    this.form = el("div", { className: "settings-form" });
    root.append(el("div", { className: "settings" }, el("h1", { text: "Settings" }), this.head, this.form));
  }

  async refresh(): Promise<void> {
    try {
      this.status = await invoke("settings_get");
      this.defs = this.status.settings ?? [];
    } catch (error) {
      toast(errorText(error), "error");
      return;
    }
    this.render();
  }

  private async put(def: SettingDef, value: string | null, note: HTMLElement): Promise<void> {
    note.textContent = "Saving…";
    note.className = "setting-note";
    try {
      this.status = await invoke("settings_put", { name: def.key, value });
      this.render();
      toast(`${def.label}: saved.`);
    } catch (error) {
      note.textContent = errorText(error);
      note.className = "setting-note error";
    }
  }

  private render(): void {
    const status = this.status;
    if (!status) return;
    const store = status.secretStore === "keychain" ? "the system's keyring" : "a file in the data folder";
    const ai = status.provider
      ? `AI: ${status.provider}${status.providerReady ? "" : " (no key yet)"}; data goes to ${status.destination}.`
      : "AI: not set up.";
    this.head.replaceChildren(el("p", { text: ai }), el("p", { className: "meta", text: `Secrets are kept in ${store}.` }));
    this.form.replaceChildren();
    for (const { group, settings } of settingGroups(this.defs)) {
      const section = el("fieldset", { className: "settings-group" }, el("legend", { text: group }));
      for (const def of settings) section.append(this.row(def, status));
      this.form.append(section);
    }
  }

  private row(def: SettingDef, status: SettingsStatus): HTMLElement {
    const id = "setting-" + def.key;
    const note = el("div", { className: "setting-note" });
    const overridden = status.overridden.includes(def.key);
    let control: HTMLElement;
    if (def.kind === "choice") {
      const select = el("select", { attrs: { id } });
      for (const { value, label } of def.choices) select.append(el("option", { text: label, attrs: { value } }));
      select.value = status.values[def.key] ?? "";
      select.addEventListener("change", () => void this.put(def, select.value || null, note));
      control = select;
    } else if (def.kind === "secret") {
      const set = status.secrets.includes(def.key);
      const input = el("input", { attrs: { id, type: "password", autocomplete: "off", spellcheck: "false", placeholder: set ? "Set — enter a new value to replace it" : def.placeholder ?? "" } });
      const save = button("Save", () => {
        const value = input.value.trim();
        input.value = "";
        if (value) void this.put(def, value, note);
      }, "btn small");
      const clear = button("Clear", () => void this.put(def, null, note), "btn small danger");
      clear.disabled = !set;
      input.addEventListener("keydown", (event) => {
        if (event.key === "Enter") save.click();
      });
      control = el("div", { className: "secret-control" }, input, save, clear, el("span", { className: set ? "badge on" : "badge", text: set ? "Set" : "Not set" }));
    } else {
      const input = el("input", { attrs: { id, type: "text", spellcheck: "false", placeholder: def.placeholder ?? "" } });
      input.value = status.values[def.key] ?? "";
      input.addEventListener("change", () => void this.put(def, input.value.trim() || null, note));
      control = input;
    }
    const label = el("label", { text: def.label, attrs: { for: id } });
    const help = el("div", { className: "setting-help", text: def.help });
    if (overridden) help.append(el("span", { className: "badge warn", text: " Set by the environment; that value wins." }));
    return el("div", { className: "setting", attrs: { "data-setting": def.key } }, label, el("div", { className: "setting-control" }, control, help, note));
  }
}
