// The settings over `settings_get` and `settings_put`. A secret is entered but never
// shown back: the back end only says whether one is set. The labels, help and choices
// are the back end's, from the answer of `settings_get`.
import { invoke } from "../../backend";
import type { SettingDef, SettingsStatus } from "../../contract/records";
import type { Screen } from "../feature";
import { button, el, errorText, toast } from "../../lib/dom";
import { secretField } from "../../lib/secret_field";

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

// The settings that have a screen of their own, which this screen points to instead of
// showing them twice.
const ON_SCREEN: Record<string, { screen: Screen; label: string }> = {};
for (const key of ["AI_MODE", "VELTRA_PROVIDER", "AI_MODEL", "HALVORIX_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "ANTHROPIC_API_KEY"]) {
  ON_SCREEN[key] = { screen: "ai", label: "How AI runs, its source, keys and model are set in Settings › AI." };
}
ON_SCREEN.LOCAL_ASSISTANT = { screen: "local-models", label: "The model on this computer is chosen in Settings › Local models." };
for (const key of ["MCP_SERVER", "MCP_PORT", "MCP_TOKEN"]) {
  ON_SCREEN[key] = { screen: "mcp", label: "The MCP server, its port and its token are set in Settings › MCP server." };
}

// The AI settings few need (the gateway's address, the review model, command routing):
// under Advanced in Settings › AI, as the settings group them.
const ADVANCED_AI = new Set(["HALVORIX_AI_URL", "VELTRA_REVIEW_MODEL", "NAVIGATOR"]);

const SCREEN_NAMES: Partial<Record<Screen, string>> = { ai: "Open AI", "local-models": "Open Local models", mcp: "Open MCP server" };

export class SettingsScreen {
  private status: SettingsStatus | null = null;
  private defs: SettingDef[] = [];
  private readonly form: HTMLDivElement;
  private readonly head: HTMLDivElement;
  readonly advanced: HTMLFieldSetElement;
  private readonly advancedRows: HTMLDivElement;

  constructor(root: HTMLElement, private readonly show: (screen: Screen) => void) {
    this.advancedRows = el("div");
    this.advanced = el("fieldset", { className: "settings-group", attrs: { "data-group": "advanced" } }, el("legend", { text: "Advanced" }), this.advancedRows);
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
    // Where AI data goes is said on the AI screen only, where it follows the chosen mode.
    this.head.replaceChildren(el("p", { className: "meta", text: `Secrets are kept in ${store}.` }));
    this.form.replaceChildren();
    this.advancedRows.replaceChildren(...this.defs.filter((def) => ADVANCED_AI.has(def.key)).map((def) => this.row(def, status)));
    for (const { group, settings } of settingGroups(this.defs.filter((def) => !ADVANCED_AI.has(def.key)))) {
      const section = el("fieldset", { className: "settings-group" }, el("legend", { text: group }));
      const pointers = new Map<Screen, string>();
      for (const def of settings) {
        const elsewhere = ON_SCREEN[def.key];
        if (elsewhere) pointers.set(elsewhere.screen, elsewhere.label);
        else section.append(this.row(def, status));
      }
      for (const [screen, label] of [...pointers].reverse()) {
        section.firstElementChild!.after(el("div", { className: "setting-pointer", attrs: { "data-points-to": screen } },
          el("span", { text: label }), button(SCREEN_NAMES[screen]!, () => this.show(screen), "btn small")));
      }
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
      control = secretField({ id, set: status.secrets.includes(def.key), placeholder: def.placeholder, save: (value) => void this.put(def, value, note) });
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
