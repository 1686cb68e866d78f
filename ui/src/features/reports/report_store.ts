// The reports section of the page's workspace copy: its reports, written whole a
// moment after the last edit (and at once before the copy is read again), so typing
// does not write on every key. The key images of the same copy name the views an
// observation can point at.
import type { WorkspaceService } from "../../services/workspace_service";
import type { Report, SavedView } from "./report_record";

export interface NamedView {
  id: string;
  name: string;
  view: SavedView;
}

const SAVE_DELAY_MS = 600;

export class ReportStore {
  constructor(private readonly workspace: WorkspaceService) {}

  all(): Report[] {
    return this.workspace.reports.get();
  }

  views(): NamedView[] {
    return this.workspace.keyImages.get();
  }

  // Calls `listener` whenever the reports or the key images change (read again, or
  // edited elsewhere).
  onChange(listener: () => void): void {
    this.workspace.subscribe(["reports", "keyImages"], listener);
  }

  // Keeps `reports` as the section and saves it shortly.
  set(reports: Report[]): void {
    this.workspace.reports.setLater(reports, SAVE_DELAY_MS);
  }

  // Writes what is pending now; resolves when the back end has it.
  flush(): Promise<void> {
    return this.workspace.settled();
  }
}
