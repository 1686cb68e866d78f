// A running download as both places that start one show it: its bar (open-ended while
// the files are checked or installed), the line of bytes, speed and time left, and Cancel.
import type { DownloadJob } from "../../contract/records";
import { button, el } from "../../lib/dom";
import { progressText } from "./model_text";

export function downloadProgress(job: DownloadJob, cancel: () => void): HTMLElement {
  const bar = el("progress", { attrs: { max: String(Math.max(job.total, 1)) } });
  bar.value = job.done;
  if (job.phase !== "downloading") bar.removeAttribute("value");
  return el("div", { className: "pack-progress" }, bar,
    el("div", { className: "row" }, el("span", { className: "progress-text", text: progressText(job) }), button("Cancel", cancel, "btn small")));
}
