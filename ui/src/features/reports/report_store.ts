// The reports section of the page's workspace copy: its reports, written whole a
// moment after the last edit (and at once before the copy is read again), so typing
// does not write on every key. The key images of the same copy name the views an
// observation can point at.
import type { WorkspaceStore } from "../../services/workspace_service";
import type { Report, SavedView } from "./report_record";

export interface NamedView {
  id: string;
  name: string;
  view: SavedView;
}

const SAVE_DELAY_MS = 600;

export class ReportStore {
  constructor(private readonly workspace: WorkspaceStore) {}

  all(): Report[] {
    return this.workspace.reports;
  }

  views(): NamedView[] {
    return this.workspace.keyImages;
  }

  // Calls `listener` whenever the workspace copy changes (read again, or edited).
  onChange(listener: () => void): void {
    this.workspace.onChange(listener);
  }

  // Keeps `reports` as the section and saves it shortly.
  set(reports: Report[]): void {
    this.workspace.reports = reports;
    this.workspace.saveLater("reports", SAVE_DELAY_MS);
  }

  // Writes what is pending now; resolves when the back end has it.
  flush(): Promise<void> {
    return this.workspace.settled();
  }
}
