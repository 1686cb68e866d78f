// How the library's values read on screen.

// A DICOM date (YYYYMMDD) as 2024-03-01; anything else as it stands.
export function formatDicomDate(value: string): string {
  const match = /^(\d{4})(\d{2})(\d{2})$/.exec(value.trim());
  return match ? `${match[1]}-${match[2]}-${match[3]}` : value.trim();
}

// A DICOM person name (Family^Given^Middle) as "Family, Given Middle".
export function formatPersonName(value: string): string {
  const parts = value.split("^").map((p) => p.trim());
  const [family = "", ...rest] = parts;
  const given = rest.filter(Boolean).join(" ");
  if (!family && !given) return "";
  return given ? `${family}, ${given}` : family;
}

export function plural(count: number, one: string, many = one + "s"): string {
  return `${count} ${count === 1 ? one : many}`;
}

// The sentence that ends an import.
export function importSummaryText(summary: { added: number; duplicates: number; issues: unknown[] }): string {
  const parts = [`${plural(summary.added, "image")} added`];
  if (summary.duplicates > 0) parts.push(`${summary.duplicates} already in the library`);
  if (summary.issues.length > 0) parts.push(`${plural(summary.issues.length, "file")} not imported`);
  return parts.join(", ") + ".";
}

// The progress line of an import ("Reading files: 3 of 10").
export function progressText(progress: { phase: string; current: number; total: number }): string {
  const phase = progress.phase ? progress.phase[0].toUpperCase() + progress.phase.slice(1) : "Importing";
  return progress.total > 0 ? `${phase}: ${progress.current} of ${progress.total}` : phase + "…";
}

export function progressFraction(progress: { current: number; total: number }): number {
  if (progress.total <= 0) return 0;
  return Math.max(0, Math.min(1, progress.current / progress.total));
}
