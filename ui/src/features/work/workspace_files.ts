// Backup, restore, share and open-shared of the workspace, each through the back end's
// own file dialog; what the back end answers is shown as it says it, in the page's
// message area, where the next outcome takes its place. The share key is shown once in
// its dialog and dropped when that dialog closes.
import { invoke } from "../../backend";
import type { StudySummary } from "../../imaging/types";
import { copyText } from "../../lib/clipboard";
import { clearBanners } from "../../lib/banners";
import { button, el, errorText, toast } from "../../lib/dom";
import { Modal } from "../../lib/modal";
import { StudyChoice } from "./study_choice";
import { type ArchiveSummary, backupText, type RestoreResult, restoreText, shareText } from "./summary_text";

export interface WorkspaceFilesHooks {
  // The studies as the library service asks them of the back end.
  listStudies(): Promise<StudySummary[]>;
  // Brings the library and the workspace up to date after a restore.
  restored(): Promise<void>;
}

const ACTION = "workspace-files";

export class WorkspaceFiles {
  readonly tools: HTMLElement;
  private readonly buttons: HTMLButtonElement[];
  private running = false;

  constructor(private readonly hooks: WorkspaceFilesHooks) {
    this.buttons = [
      button("Back up…", () => void this.backup(), "btn", "Save the workspace with its images to a file"),
      button("Restore…", () => void this.restore(), "btn", "Bring back a workspace backup or an annotation file"),
      button("Share…", () => void this.share(), "btn", "Save the workspace as an encrypted file that opens with a key"),
      button("Open shared…", () => void this.openShared(), "btn", "Open an encrypted workspace with its key"),
    ];
    this.tools = el("div", { className: "workspace-files", attrs: { role: "group", "aria-label": "Workspace files" } }, ...this.buttons);
  }

  private setRunning(running: boolean): void {
    this.running = running;
    if (running) clearBanners(ACTION);
    this.buttons.forEach((b) => (b.disabled = running));
  }

  private tell(text: string, failure = false): void {
    toast(text, failure ? "error" : "info", { action: ACTION });
  }

  private async studies(): Promise<StudySummary[] | null> {
    try {
      return await this.hooks.listStudies();
    } catch (error) {
      this.tell(errorText(error), true);
      return null;
    }
  }

  // The dialog that chooses the studies and then runs `save` with them.
  private async chooseAndSave(title: string, intro: string, action: string,
                              save: (modal: Modal, studies: string[] | null) => Promise<void>): Promise<void> {
    if (this.running) return;
    const studies = await this.studies();
    if (!studies) return;
    const modal = new Modal(title, "workspace-dialog");
    const choice = new StudyChoice(studies);
    modal.body.append(el("p", { text: intro }), choice.root);
    const go = button(action, async () => {
      modal.setBusy(true);
      modal.say("Waiting for the file to be chosen…");
      this.setRunning(true);
      try {
        await save(modal, choice.chosen());
      } catch (error) {
        modal.say(errorText(error), "error");
      } finally {
        modal.setBusy(false);
        go.disabled = choice.noneChosen();
        this.setRunning(false);
      }
    }, "btn primary");
    choice.onChange = () => (go.disabled = choice.noneChosen());
    modal.actions.append(button("Cancel", () => modal.close(), "btn"), go);
    modal.show();
    go.focus();
  }

  backup(): Promise<void> {
    return this.chooseAndSave("Back up the workspace",
      "Saves the chosen studies with their images, marks, key images, notes and reports in one file. Restore… brings them back.",
      "Save backup…", async (modal, studies) => {
        const summary = await invoke("workspace_backup", { studies });
        if (!summary) return modal.say("");
        modal.close();
        this.tell(backupText(summary));
      });
  }

  share(): Promise<void> {
    return this.chooseAndSave("Share the workspace",
      "Encrypts the chosen studies with their images and workspace into one file. It opens only with the key shown next.",
      "Save encrypted file…", async (modal, studies) => {
        const summary = await invoke("share_export", { studies });
        if (!summary) return modal.say("");
        modal.close();
        if (summary.key) this.showKey(summary, summary.key);
      });
  }

  private showKey(summary: ArchiveSummary, key: string): void {
    const modal = new Modal("Share key", "workspace-dialog share-key");
    const field = el("input", { className: "key-field", attrs: { type: "text", readonly: "", spellcheck: "false", autocomplete: "off", "aria-label": "Share key" } });
    field.value = key;
    const copy = button("Copy key", () => void copyText(field.value).then(
      () => modal.say("The key is on the clipboard."),
      (error) => modal.say(errorText(error), "error")), "btn");
    modal.body.append(
      el("p", { text: shareText(summary) }),
      el("div", { className: "key-row" }, field, copy),
      el("p", { className: "key-warning", text: "This key is shown only now: Lumivane does not keep it. Send it to the recipient apart from the file; anyone with both can open the workspace." }));
    modal.actions.append(button("Done", () => modal.close(), "btn primary"));
    modal.onClose = () => {
      field.value = "";
      this.tell(shareText(summary) + " The key was shown once.");
    };
    modal.show();
    field.select();
  }

  async restore(): Promise<void> {
    if (this.running) return;
    this.setRunning(true);
    try {
      const result = await invoke("workspace_restore");
      if (result) await this.restoredWith(restoreText(result, "Workspace restored", await reportsOf(result)));
    } catch (error) {
      this.tell(errorText(error), true);
    } finally {
      this.setRunning(false);
    }
  }

  openShared(): void {
    if (this.running) return;
    const modal = new Modal("Open a shared workspace", "workspace-dialog");
    const field = el("input", { className: "key-field", attrs: { type: "text", spellcheck: "false", autocomplete: "off", placeholder: "The 43-character key", "aria-label": "Share key" } });
    const go = button("Choose file…", async () => {
      modal.setBusy(true);
      this.setRunning(true);
      modal.say("Waiting for the file to be chosen…");
      try {
        const result = await invoke("share_import", { key: field.value });
        if (!result) {
          modal.say("");
        } else {
          modal.close();
          await this.restoredWith(restoreText(result, "Shared workspace opened", await reportsOf(result)));
        }
      } catch (error) {
        modal.say(errorText(error), "error");
      } finally {
        modal.setBusy(false);
        go.disabled = field.value.trim() === "";
        this.setRunning(false);
      }
    }, "btn primary");
    go.disabled = true;
    field.addEventListener("input", () => (go.disabled = field.value.trim() === ""));
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !go.disabled) go.click();
    });
    modal.body.append(el("p", { text: "Enter the key that came with the encrypted file (.lumivane.enc), then choose the file." }), field);
    modal.actions.append(button("Cancel", () => modal.close(), "btn"), go);
    modal.onClose = () => (field.value = "");
    modal.show();
    field.focus();
  }

  private async restoredWith(text: string): Promise<void> {
    this.tell(text);
    await this.hooks.restored();
  }
}

// The reports that the restored studies hold now (the restore's answer does not count
// them); none where the workspace cannot be read.
async function reportsOf(result: RestoreResult): Promise<number> {
  if (result.annotationsOnly) return 0;
  const studies = new Set(result.studyIds);
  const workspace = await invoke("workspace_load", {}).catch(() => null);
  return workspace?.reports.filter((r) => r.studyUID !== null && studies.has(r.studyUID) && (r.text.trim() !== "" || r.observations.length > 0)).length ?? 0;
}
