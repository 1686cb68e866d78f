// The reports section of the workspace: read with `workspace_load`, written whole with
// `workspace_put` a moment after the last edit (and at once before a reload), so typing
// does not write on every key. The key images of the same load name the views an
// observation can point at.
import { invoke, listen } from "../backend";
import { errorText } from "../lib/dom";
import type { Report, SavedView } from "./report_record";

export interface NamedView {
  id: string;
  name: string;
  view: SavedView;
}

interface WorkspaceDocument {
  reports: Report[];
  keyImages: NamedView[];
}

const SAVE_DELAY_MS = 600;

export class ReportStore {
  private reports: Report[] = [];
  private keyImages: NamedView[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private saving: Promise<void> = Promise.resolve();
  onChange: () => void = () => {};
  onError: (text: string) => void = () => {};

  constructor() {
    // The back end changed the stored workspace (a review's items, a restore).
    listen("workspace-changed", () => void this.reload());
  }

  all(): Report[] {
    return this.reports;
  }

  views(): NamedView[] {
    return this.keyImages;
  }

  async reload(): Promise<void> {
    await this.flush();
    try {
      const workspace = await invoke<WorkspaceDocument>("workspace_load");
      this.reports = workspace.reports;
      this.keyImages = workspace.keyImages;
    } catch (error) {
      this.onError(errorText(error));
      return;
    }
    this.onChange();
  }

  // Keeps `reports` as the section and saves it shortly.
  set(reports: Report[]): void {
    this.reports = reports;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), SAVE_DELAY_MS);
  }

  // Writes what is pending now; resolves when the back end has it.
  flush(): Promise<void> {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
      const value = this.reports;
      this.saving = this.saving.then(() => invoke("workspace_put", { part: "reports", value })).then(
        () => undefined,
        (error: Error) => this.onError(error.message));
    }
    return this.saving;
  }
}
