// The page's copy of the workspace, shared by the viewer's work and the reports: loaded
// whole with `workspace_load`, saved part by part with `workspace_put` (one save of a part
// at a time; the latest list wins).
import { invoke } from "../backend";
import { clearBanners } from "../lib/banners";
import { errorText, toast } from "../lib/dom";
import type { Report } from "../reports/report_record";
import { type Annotation, DEFAULT_NAVIGATION, type ImageNote, type KeyImage, type Navigation, type SavedView, type Workspace } from "./records";

type Part = "annotations" | "keyImages" | "notes" | "navigation" | "studyViews" | "seriesViews" | "reports";

export class WorkspaceStore {
  annotations: Annotation[] = [];
  keyImages: KeyImage[] = [];
  notes: ImageNote[] = [];
  navigation: Navigation = structuredClone(DEFAULT_NAVIGATION);
  studyViews: Record<string, Navigation> = {};
  seriesViews: Record<string, SavedView> = {};
  reports: Report[] = [];
  private readonly saving = new Map<Part, Promise<void>>();
  private readonly dirty = new Set<Part>();
  private readonly later = new Map<Part, ReturnType<typeof setTimeout>>();
  private readonly listeners = new Set<() => void>();

  async load(): Promise<void> {
    let workspace: Workspace;
    try {
      workspace = await invoke<Workspace>("workspace_load");
    } catch (error) {
      toast("The saved work could not be read: " + errorText(error), "error");
      return;
    }
    this.annotations = workspace.annotations;
    this.keyImages = workspace.keyImages;
    this.notes = workspace.notes;
    this.navigation = workspace.navigation;
    this.studyViews = workspace.studyViews;
    this.seriesViews = workspace.seriesViews;
    this.reports = workspace.reports;
    this.changed();
  }

  onChange(listener: () => void): void {
    this.listeners.add(listener);
  }

  changed(): void {
    for (const listener of this.listeners) listener();
  }

  // Saves `part` as it stands now; a save asked while one runs goes after it, once.
  save(part: Part): void {
    this.cancelLater(part);
    if (this.saving.has(part)) {
      this.dirty.add(part);
      return;
    }
    const run = (async () => {
      try {
        await invoke("workspace_put", { part, value: this[part] });
        // A save that goes through ends the tale of one that failed.
        clearBanners("save-work");
      } catch (error) {
        toast("Your work could not be saved: " + errorText(error), "error", { action: "save-work" });
      }
    })();
    this.saving.set(part, run);
    void run.then(() => {
      this.saving.delete(part);
      if (this.dirty.delete(part)) this.save(part);
    });
  }

  // Saves `part` once it has rested for `delayMs` (typing does not write on every key).
  saveLater(part: Part, delayMs: number): void {
    this.cancelLater(part);
    this.later.set(part, setTimeout(() => this.save(part), delayMs));
  }

  private cancelLater(part: Part): void {
    clearTimeout(this.later.get(part));
    this.later.delete(part);
  }

  // Saves what waits to be saved now, and resolves when every save asked so far has ended.
  async settled(): Promise<void> {
    for (const part of [...this.later.keys()]) this.save(part);
    while (this.saving.size > 0) await Promise.all(this.saving.values());
  }
}
