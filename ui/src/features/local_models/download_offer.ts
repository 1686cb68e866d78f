// The download of what AI on this computer lacks, in Settings › AI where the back end's
// sentences send the user: for the assistant and for organ segmentation, when no model of
// its kind is here, the one to fetch with its Download and its progress, or why this
// version cannot fetch one. The rest (choice, verification, deletion, import) stays on
// the local models screen.
import { invoke, listen } from "../../backend";
import type { DownloadJob, LocalModelsStatus, PackStatus } from "../../contract/records";
import { button, el, errorText } from "../../lib/dom";
import { downloadable } from "../../lib/local_setup";
import { downloadProgress } from "./download_progress";
import { bytesText, running } from "./model_text";

const KINDS: { kind: PackStatus["kind"]; title: string }[] = [
  { kind: "assistant", title: "Assistant model" },
  { kind: "segmentation", title: "Organ segmentation" },
];

// The pack of `kind` to offer: the recommended one when it can be fetched, else the first
// that can (the status lists the recommended first).
function offered(packs: PackStatus[]): PackStatus | undefined {
  return packs.find((p) => p.recommended && downloadable(p)) ?? packs.find(downloadable);
}

export class DownloadOffer {
  readonly root: HTMLDivElement;
  private status: LocalModelsStatus | null = null;
  private readonly jobs = new Map<string, DownloadJob>();
  private readonly refusals = new Map<string, string>();

  constructor(private readonly openLocalModels: () => void) {
    this.root = el("div", { className: "download-offer" });
    listen("local-models-progress", ({ packId, job }) => {
      this.jobs.set(packId, job);
      if (!running(job)) void this.refresh();
      else this.render();
    });
  }

  async refresh(): Promise<void> {
    try {
      this.status = await invoke("local_models_get");
      for (const pack of this.status.packs) if (pack.job) this.jobs.set(pack.id, pack.job);
    } catch (error) {
      this.status = null;
      this.root.replaceChildren(el("p", { className: "setting-note error", text: errorText(error) }));
      return;
    }
    this.render();
  }

  private render(): void {
    const status = this.status;
    if (!status) return;
    const rows: HTMLElement[] = [];
    for (const { kind, title } of KINDS) {
      const packs = status.packs.filter((p) => p.kind === kind);
      if (packs.length === 0 || packs.some((p) => p.state === "installed")) continue;
      rows.push(this.row(title, kind, packs));
    }
    this.root.replaceChildren(...rows);
  }

  private row(title: string, kind: string, packs: PackStatus[]): HTMLElement {
    const row = el("div", { className: "offer", attrs: { "data-offer": kind } }, el("h3", { text: title }));
    const pack = offered(packs);
    if (!pack) {
      // Why none can be fetched, in the back end's sentence of the one it would offer.
      const first = packs.find((p) => p.recommended) ?? packs[0];
      row.append(el("p", { className: "meta offer-refusal", text: first.downloadRefusal ?? first.name + " cannot be downloaded here." }));
      return row;
    }
    const job = this.jobs.get(pack.id) ?? null;
    const line = el("div", { className: "row" }, el("span", { text: `${pack.name}: ${bytesText(pack.downloadBytes)} download, needs ${bytesText(pack.ramBytes)} memory.` }));
    row.append(line);
    if (job && running(job)) {
      row.append(downloadProgress(job, () => this.act(pack.id, () => invoke("local_model_cancel", { packId: pack.id }))));
    } else {
      if (job?.phase === "failed" && job.error) row.append(el("p", { className: "setting-note error", text: job.error }));
      const label = pack.state === "partial" ? `Resume download (${bytesText(pack.remainingBytes)} left)` : `Download (${bytesText(pack.downloadBytes)})`;
      line.append(button(label, () => this.act(pack.id, () => invoke("local_model_download", { packId: pack.id })), "btn primary"),
        button("Other models…", this.openLocalModels, "btn small link"));
    }
    const refusal = this.refusals.get(pack.id);
    if (refusal) row.append(el("p", { className: "setting-note error", text: refusal }));
    return row;
  }

  private act(packId: string, action: () => Promise<unknown>): void {
    this.refusals.delete(packId);
    action().then(
      () => void this.refresh(),
      (error) => {
        this.refusals.set(packId, errorText(error));
        this.render();
      });
  }
}
