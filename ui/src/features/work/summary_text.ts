// The sentences that end a backup, a share export, a restore and a share import.
import type { ExportResult as ArchiveSummary, ImportResult as RestoreResult } from "../../contract/records";
import { plural } from "../../lib/format";

// The answers of `workspace_backup` and `share_export`, and of `workspace_restore` and
// `share_import`.
export type { ArchiveSummary, RestoreResult };

function contents(summary: ArchiveSummary): string {
  return `${plural(summary.studies, "study", "studies")}, ${plural(summary.images, "image")}`;
}

export function backupText(summary: ArchiveSummary): string {
  return `The workspace was backed up: ${contents(summary)}.`;
}

export function shareText(summary: ArchiveSummary): string {
  return `The workspace was encrypted: ${contents(summary)}.`;
}

// What a restore brought; `opened` names where it came from ("Workspace restored").
export function restoreText(result: RestoreResult, opened: string, reports: number): string {
  if (result.annotationsOnly) return `${plural(result.annotations, "annotation")} restored from the annotation file.`;
  let images = `${plural(result.added, "image")} added`;
  if (result.duplicates > 0) images += ` (${result.duplicates} already in the library)`;
  const items = [plural(result.annotations, "annotation"), plural(result.keyImages, "key image"), plural(result.notes, "note"), plural(reports, "report")];
  return `${opened}: ${images}; ${items.join(", ")}.`;
}
