// How the local models screen writes sizes, speeds and a download's progress.
import type { DownloadJob } from "../../contract/records";

export function bytesText(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  if (unit === 0) return `${bytes} bytes`;
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

export function durationText(seconds: number): string {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min`;
  const hours = Math.floor(seconds / 3600);
  return `${hours} h ${Math.round((seconds - hours * 3600) / 60)} min`;
}

// The line under a download's bar: bytes so far of all, the speed, and the time left
// at that speed.
export function progressText(job: DownloadJob): string {
  if (job.phase === "verifying") return "Checking the files" + (job.detail ? ": " + job.detail : "…");
  if (job.phase === "installing") return "Installing" + (job.detail ? ": " + job.detail : "…");
  const parts = [`${bytesText(job.done)} of ${bytesText(job.total)}`];
  if (job.bytesPerSec > 0) {
    parts.push(`${bytesText(job.bytesPerSec)}/s`);
    if (job.total > job.done) parts.push(`about ${durationText((job.total - job.done) / job.bytesPerSec)} left`);
  }
  return parts.join(" · ");
}

// Whether a job is still under way (a download, its check or its install).
export function running(job: DownloadJob | null): boolean {
  return job !== null && (job.phase === "downloading" || job.phase === "verifying" || job.phase === "installing");
}
