// The AI setup over `ai_setup_get` and the commands that change it: how AI runs first;
// in cloud mode the source with its key (never shown back), the model and a connection
// test; on this computer, the chosen local model. Where the data goes is said once, for
// the mode and source chosen; every refusal is shown as the back end's sentence beside
// the control that met it.
import { invoke } from "../../backend";
import type { AiModelEntry, AiSetupStatus, ConnectionTestResult } from "../../contract/records";
import { button, el, errorText } from "../../lib/dom";
import { secretField } from "../../lib/secret_field";
import { chatGptBlock, creditsBlock, type Run } from "./accounts";
import { CLOUD_SOURCES, type CloudSource, destinationSentence, sourceById } from "./sources";

const MODES: { id: string; title: string; text: string }[] = [
  { id: "cloud", title: "Cloud", text: "A provider you choose runs the models. Needs an account or a key." },
  { id: "local", title: "On this computer", text: "Models run here; nothing leaves this computer. Needs a downloaded model." },
  { id: "off", title: "Off", text: "No AI features." },
];

function note(): HTMLElement {
  return el("div", { className: "setting-note" });
}

function modelGroups(models: AiModelEntry[]): Map<string, AiModelEntry[]> {
  const groups = new Map<string, AiModelEntry[]>();
  for (const model of models) {
    if (!groups.has(model.group)) groups.set(model.group, []);
    groups.get(model.group)!.push(model);
  }
  return groups;
}

export class AiSetupScreen {
  private status: AiSetupStatus | null = null;
  // The source the user chose (the stored choice; the setup may run through another
  // while the chosen one lacks its key, and through none in local mode).
  private chosen = "";
  // The last connection test of each source, kept while the screen is rebuilt.
  private readonly tests = new Map<string, ConnectionTestResult>();
  private readonly body: HTMLDivElement;
  // The advanced settings, at the end whatever the mode.
  private advanced: HTMLElement | null = null;
  private localOffer: HTMLElement | null = null;

  constructor(root: HTMLElement, private readonly openLocalModels: () => void) {
    this.body = el("div", { className: "ai-setup-body" });
    root.append(el("div", { className: "settings ai-setup" }, el("h1", { text: "AI assistant" }), this.body));
  }

  async refresh(): Promise<void> {
    try {
      const [status, settings] = await Promise.all([invoke("ai_setup_get"), invoke("settings_get")]);
      this.status = status;
      this.chosen = settings.values.VELTRA_PROVIDER ?? "";
    } catch (error) {
      this.body.replaceChildren(el("p", { className: "setting-note error", text: errorText(error) }));
      return;
    }
    this.render();
  }

  // Runs `action`; a setup it answers is shown, a refusal goes to `line`.
  private readonly run: Run = (action, line, working) => {
    line.textContent = working ?? "";
    line.className = "setting-note";
    action().then(
      (answer) => {
        if (isSetupStatus(answer)) {
          this.status = answer;
          this.render();
          // The stored source may have changed with it.
          void this.refresh();
        } else {
          line.textContent = "";
          void this.refresh();
        }
      },
      (error) => {
        line.textContent = errorText(error);
        line.className = "setting-note error";
      });
  };

  private render(): void {
    const status = this.status;
    if (!status) return;
    const summary = el("div", { className: "ai-summary" },
      el("span", { className: status.ready ? "badge on" : "badge", text: status.ready ? "Ready" : "Not ready" }),
      el("strong", { text: " " + status.summary }));
    const head = el("div", { className: "settings-head" }, summary,
      el("p", { className: "destination", text: destinationSentence(status) }));
    // The problem stands at the top only where no part below says it: before a mode is
    // chosen the mode group asks for one, the local group says when it has no model, and
    // the model part names what its model lacks.
    const saidBelow = !status.mode || (status.mode === "local" && !status.local.assistant) || status.problem === status.missing?.message;
    if (status.problem && !status.ready && !saidBelow) head.append(el("p", { className: "hint setup-hint", text: status.problem }));
    this.body.replaceChildren(head, this.modeGroup(status));
    if (status.mode === "local") this.body.append(this.localGroup(status));
    if (status.mode !== "off") this.body.append(this.cloudGroup(status));
    if (this.advanced) this.body.append(this.advanced);
  }

  // The downloads of what AI on this computer lacks, in the part for this computer.
  addLocalOffer(panel: HTMLElement): void {
    this.localOffer = panel;
  }

  addAdvanced(panel: HTMLElement): void {
    this.advanced = panel;
    this.body.append(panel);
  }

  private group(title: string, name: string, ...children: Node[]): HTMLFieldSetElement {
    return el("fieldset", { className: "settings-group", attrs: { "data-group": name } }, el("legend", { text: title }), ...children);
  }

  private modeGroup(status: AiSetupStatus): HTMLElement {
    const line = note();
    const cards = el("div", { className: "mode-cards" });
    for (const mode of MODES) {
      const card = el("button", { className: "mode-card" + (status.mode === mode.id ? " on" : ""), attrs: { type: "button", "data-mode": mode.id, "aria-pressed": String(status.mode === mode.id) } },
        el("strong", { text: mode.title }), el("span", { text: mode.text }));
      card.addEventListener("click", () => this.run(() => invoke("ai_setup_choose", { mode: mode.id }), line));
      cards.append(card);
    }
    const group = this.group("How AI runs", "mode", cards, line);
    if (!status.mode) group.append(el("p", { className: "hint", text: "Choose how AI runs to start." }));
    if (status.overridden.includes("AI_MODE")) group.append(el("p", { className: "badge warn", text: "Set by the environment; that value wins." }));
    return group;
  }

  private localGroup(status: AiSetupStatus): HTMLElement {
    const local = status.local;
    const line = note();
    const chosen = local.assistant
      ? el("p", { text: "The assistant uses " + local.assistant.label + "." })
      : el("p", { className: "hint", text: "No assistant model is on this computer yet." });
    const group = this.group("On this computer", "local", chosen);
    if (local.assistants.length > 1) {
      group.append(el("p", { className: "meta", text: "Downloaded: " + local.assistants.map((a) => a.label).join(", ") + "." }));
    }
    if (local.segmentation) group.append(el("p", { className: "meta", text: "Organ segmentation runs on this computer." }));
    // What is missing is downloaded here, as the back end's sentences say.
    if (this.localOffer) group.append(this.localOffer);
    group.append(el("div", { className: "row" }, button("Open Local models", this.openLocalModels, "btn")), line);
    return group;
  }

  // The source chosen: the one the setup runs through, else the one stored last.
  private chosenSource(status: AiSetupStatus): CloudSource | undefined {
    return sourceById(this.chosen) ?? sourceById(status.provider) ?? sourceById(status.model.source);
  }

  private cloudGroup(status: AiSetupStatus): HTMLElement {
    const chosen = this.chosenSource(status);
    const group = this.group(status.mode === "cloud" ? "Cloud" : "Cloud (not in use while AI runs on this computer)", "cloud");
    if (status.mode !== "cloud") group.classList.add("unused");
    const line = note();
    const list = el("div", { className: "source-list", attrs: { role: "radiogroup", "aria-label": "Source" } });
    for (const source of CLOUD_SOURCES) {
      const on = chosen?.id === source.id;
      const unavailable = source.unavailable?.(status) ?? null;
      const item = el("button", { className: "source" + (on ? " on" : ""), attrs: { type: "button", role: "radio", "aria-checked": String(on), "data-source": source.id } },
        el("strong", { text: source.label }),
        unavailable ? el("span", { className: "badge bad", text: "Unavailable" })
          : el("span", { className: source.keySet(status) ? "badge on" : "badge", text: source.keySet(status) ? (source.keySetting ? "Set" : "Signed in") : (source.keySetting ? "Not set" : "Not signed in") }),
        el("span", { className: "meta", text: unavailable ?? source.help }));
      // A source this build cannot use is shown, with why, but cannot be chosen.
      item.disabled = unavailable !== null && !on;
      item.addEventListener("click", () => this.run(() => invoke("ai_set_source", { source: source.id }), line));
      list.append(item);
    }
    group.append(el("h3", { text: "Source" }), list, line);
    if (chosen) group.append(this.sourceDetail(status, chosen));
    group.append(this.modelPart(status));
    if (chosen) group.append(this.testPart(chosen));
    return group;
  }

  private sourceDetail(status: AiSetupStatus, source: CloudSource): HTMLElement {
    const line = note();
    const part = el("div", { className: "source-detail", attrs: { "data-detail": source.id } }, el("h3", { text: source.label }));
    if (source.id === "halvorix") part.append(creditsBlock(status, this.run, line));
    if (source.id === "chatgpt") part.append(chatGptBlock(status, this.run, line));
    if (source.keySetting) {
      const key = source.keySetting;
      const id = "ai-key-" + source.id;
      const label = source.id === "halvorix" ? "Or an access key" : "API key";
      const field = secretField({
        id, set: source.keySet(status), placeholder: source.placeholder,
        save: (value) => {
          // A test of the source as it was (one that found no key) no longer applies.
          this.tests.delete(source.id);
          this.run(() => invoke("settings_put", { name: key, value }), line, "Saving…");
        },
      });
      const row = el("div", { className: "setting", attrs: { "data-setting": key } }, el("label", { text: label, attrs: { for: id } }),
        el("div", { className: "setting-control" }, field));
      if (source.keyPage) {
        const page = source.keyPage;
        row.lastElementChild!.append(button("Get a key", () => this.run(() => invoke("ai_open_page", { page }), line), "btn small link"));
      }
      if (status.overridden.includes(key)) row.lastElementChild!.append(el("span", { className: "badge warn", text: " Set by the environment; that value wins." }));
      part.append(row);
    }
    part.append(line);
    return part;
  }

  private modelPart(status: AiSetupStatus): HTMLElement {
    const line = note();
    const select = el("select", { attrs: { id: "ai-model" } });
    for (const [name, models] of modelGroups(status.models)) {
      const group = el("optgroup", { attrs: { label: name } });
      for (const model of models) {
        const label = model.name + (model.runnable ? "" : " — needs another source") + (model.costHint ? " · " + model.costHint : "");
        group.append(el("option", { text: label, attrs: { value: model.id } }));
      }
      select.append(group);
    }
    select.value = status.model.id;
    select.addEventListener("change", () => this.run(() => invoke("ai_select_model", { model: select.value }), line, "Saving…"));
    const model = status.model;
    const about = [model.maker, model.notes].filter(Boolean).join(" · ");
    const part = el("div", { className: "model-part" }, el("h3", { text: "Model" }),
      el("div", { className: "setting" }, el("label", { text: "Model", attrs: { for: "ai-model" } }),
        el("div", { className: "setting-control" }, select,
          el("div", { className: "setting-help", text: about }),
          el("div", { className: "setting-help", text: model.sourceLabel ? "Runs through " + model.sourceLabel + "." : "No connected source runs this model yet." }),
          line)));
    if (status.missing) {
      const missing = status.missing;
      const hint = el("p", { className: "hint", text: missing.message });
      if (!missing.credits && missing.provider) {
        hint.append(" ", button("Get a key", () => this.run(() => invoke("ai_open_page", { page: missing.provider + "-keys" }), line), "btn small link"));
      }
      part.append(hint);
    }
    return part;
  }

  private testPart(source: CloudSource): HTMLElement {
    const result = el("span", { className: "test-result" });
    const shown = this.tests.get(source.id);
    if (shown) {
      result.textContent = `${shown.ok ? "✓" : "✗"} ${shown.message} (${shown.millis} ms)`;
      result.className = "test-result " + (shown.ok ? "ok" : "error");
    }
    const test = button("Test connection", () => {
      test.disabled = true;
      result.textContent = "Testing…";
      result.className = "test-result";
      invoke("ai_test_connection", { provider: source.id }).then(
        (answer) => {
          this.tests.set(source.id, answer);
          // The test reads the account too, which the setup then shows.
          void this.refresh();
        },
        (error) => {
          test.disabled = false;
          result.textContent = errorText(error);
          result.className = "test-result error";
        });
    }, "btn", "Asks " + source.label + " whether it accepts this setup");
    return el("div", { className: "row test-part" }, test, result);
  }
}

// Whether a command's answer is the AI setup (the setup commands answer it; the others
// answer nothing or a record of their own).
function isSetupStatus(answer: unknown): answer is AiSetupStatus {
  return typeof answer === "object" && answer !== null && "mode" in answer && "needsSetup" in answer;
}
