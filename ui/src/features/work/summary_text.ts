// The sentences that end a backup, a share export, a restore and a share import.
import { plural } from "../../lib/format";

// The answer of `workspace_backup` and `share_export`.
export interface ArchiveSummary {
  images: number;
  studies: number;
  key: string | null;
}

// The answer of `workspace_restore` and `share_import`.
export interface RestoreResult {
  added: number;
  duplicates: number;
  studyIds: string[];
  annotations: number;
  keyImages: number;
  notes: number;
  annotationsOnly: boolean;
}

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
export function restoreText(result: RestoreResult, opened: string): string {
  if (result.annotationsOnly) return `${plural(result.annotations, "annotation")} restored from the annotation file.`;
  let images = `${plural(result.added, "image")} added`;
  if (result.duplicates > 0) images += ` (${result.duplicates} already in the library)`;
  const items = [plural(result.annotations, "annotation"), plural(result.keyImages, "key image"), plural(result.notes, "note")];
  return `${opened}: ${images}; ${items.join(", ")}.`;
}
