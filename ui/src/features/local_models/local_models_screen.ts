// The models that run on this computer, over `local_models_get` and the progress the
// back end sends: the computer and its fit for each pack, the recommended one, each
// pack's size, licence and state; downloads with their progress, Cancel, and a failure's
// sentence with Retry where a retry can succeed; a pack this build cannot download says
// so; Use, Delete (asked first) and Verify with its outcome;
// import from a folder; and the local assistant's warm-up in local mode, with its
// progress, its end and its refusal. A download runs on while the user works elsewhere.
import { invoke, listen } from "../../backend";
import type { DownloadJob, LocalModelsStatus, PackStatus } from "../../contract/records";
import { button, el, errorText } from "../../lib/dom";
import { askInPage } from "../../lib/modal";
import { downloadProgress } from "./download_progress";
import { bytesText, running } from "./model_text";

export class LocalModelsScreen {
  private status: LocalModelsStatus | null = null;
  // The latest job of each pack, from the progress events (newer than the last status).
  private readonly jobs = new Map<string, DownloadJob>();
  // A refusal of a command, by pack ("" for the screen's own).
  private readonly refusals = new Map<string, string>();
  // The warm-up's notice while it runs, then how it ended (a refusal is an error).
  private warmUp: { text: string; error?: boolean } | null = null;
  private warming = false;
  // The packs whose files are being verified, and the outcome each verification sent.
  private readonly verifying = new Set<string>();
  private readonly verified = new Map<string, DownloadJob>();
  private importing: string | null = null;
  private readonly body: HTMLDivElement;
  private visible = false;

  constructor(root: HTMLElement) {
    this.body = el("div", { className: "local-models-body" });
    root.append(el("div", { className: "settings local-models" }, el("h1", { text: "Models on this computer" }),
      el("p", { className: "meta", text: "A model downloaded here runs on this computer: nothing is sent out. Choose “On this computer” in Settings › AI to use it." }),
      this.body));
    listen("local-models-progress", ({ packId, job }) => {
      // A verification's end leaves no download job behind: its outcome is kept apart.
      if (this.verifying.has(packId) && !running(job)) this.verified.set(packId, job);
      else this.jobs.set(packId, job);
      // A job's end changes what is installed: read the status again.
      if (!running(job)) void this.refresh();
      else this.render();
    });
    listen("local-runtime", (event) => {
      if (event.kind !== "assistant") return;
      // A warm-up's own end is said by its command's answer.
      if (event.text !== null) this.warmUp = { text: event.text };
      else if (!this.warming) this.warmUp = null;
      this.render();
    });
    listen("local-models-import", ({ done, total }) => {
      this.importing = `Importing: ${done} of ${total} files…`;
      this.render();
    });
  }

  show(visible: boolean): void {
    this.visible = visible;
    if (visible) void this.refresh();
  }

  async refresh(): Promise<void> {
    try {
      this.status = await invoke("local_models_get");
      for (const pack of this.status.packs) {
        if (pack.job) this.jobs.set(pack.id, pack.job);
        else if (!running(this.jobs.get(pack.id) ?? null)) this.jobs.delete(pack.id);
      }
      this.refusals.delete("");
    } catch (error) {
      this.refusals.set("", errorText(error));
    }
    this.render();
  }

  private act(packId: string, action: () => Promise<unknown>): void {
    this.refusals.delete(packId);
    this.verified.delete(packId);
    action().then(
      () => void this.refresh(),
      (error) => {
        this.refusals.set(packId, errorText(error));
        this.render();
      });
  }

  private render(): void {
    if (!this.visible) return;
    const status = this.status;
    const parts: Node[] = [];
    const screenRefusal = this.refusals.get("");
    if (screenRefusal) parts.push(el("p", { className: "setting-note error", text: screenRefusal }));
    if (status) {
      parts.push(this.computer(status), this.assistantGroup(status));
      for (const [kind, title] of [["assistant", "Assistant models"], ["segmentation", "Organ segmentation"]] as const) {
        const packs = status.packs.filter((p) => p.kind === kind);
        if (packs.length) parts.push(this.packGroup(title, kind, packs, status));
      }
      parts.push(this.importGroup());
    }
    this.body.replaceChildren(...parts);
  }

  private computer(status: LocalModelsStatus): HTMLElement {
    const hardware = status.hardware;
    // The summary already names the processor, the memory and the free disk.
    const facts = hardware.summary || `${hardware.platform} · ${bytesText(hardware.memoryBytes)} memory`;
    const group = el("fieldset", { className: "settings-group", attrs: { "data-group": "computer" } }, el("legend", { text: "This computer" }),
      el("p", { className: "computer", text: facts }),
      el("p", { className: "meta", text: `Models use ${bytesText(status.usedBytes)} in ${status.modelsDir}.` }));
    if (status.hosts.length) group.append(el("p", { className: "meta", text: "Downloads come only from " + status.hosts.join(", ") + "." }));
    if (status.localOnly) group.append(el("p", { className: "meta", text: "Local mode is on: only model downloads may use the network." }));
    return group;
  }

  private assistantGroup(status: LocalModelsStatus): HTMLElement {
    const inUse = status.packs.find((p) => p.kind === "assistant" && p.inUse);
    const row = el("div", { className: "row" },
      el("span", { text: inUse ? "Uses " + inUse.name + "." : "No model yet: the first one downloaded below is used." }));
    // The back end warms the model only in local mode, and only one that is installed.
    if (inUse && status.localOnly) {
      const warm = button("Warm up", () => this.warmUpAssistant(), "btn small", "Loads the model now, so that the first question is answered sooner");
      warm.disabled = this.warming;
      row.append(warm);
    } else if (inUse) {
      row.append(el("span", { className: "meta", text: "Warm-up runs in local mode: choose “On this computer” in Settings › AI." }));
    }
    const note = el("div", { className: "setting-note warm-up" + (this.warmUp?.error ? " error" : ""), text: this.warmUp?.text ?? "" });
    return el("fieldset", { className: "settings-group", attrs: { "data-group": "assistant" } }, el("legend", { text: "Local assistant" }), row, note);
  }

  private warmUpAssistant(): void {
    this.warming = true;
    this.warmUp = { text: "Starting the local assistant…" };
    this.render();
    invoke("local_assistant_warm_up").then(
      () => (this.warmUp = { text: "The local assistant is ready." }),
      (error) => (this.warmUp = { text: errorText(error), error: true }),
    ).finally(() => {
      this.warming = false;
      this.render();
    });
  }

  private packGroup(title: string, kind: string, packs: PackStatus[], status: LocalModelsStatus): HTMLElement {
    const group = el("fieldset", { className: "settings-group", attrs: { "data-group": kind } }, el("legend", { text: title }));
    for (const pack of packs) group.append(this.packCard(pack, status));
    return group;
  }

  private packCard(pack: PackStatus, status: LocalModelsStatus): HTMLElement {
    const job = this.jobs.get(pack.id) ?? pack.job;
    const badges = el("span", { className: "pack-badges" });
    // Whether it suits this computer, and how much it would download, matter only where
    // it can be had: here already, or downloadable by this version.
    const obtainable = pack.state === "installed" || (pack.supported && !pack.downloadRefusal);
    if (pack.recommended && obtainable) badges.append(el("span", { className: "badge on", text: "Recommended for this computer" }));
    if (pack.inUse) badges.append(el("span", { className: "badge on", text: "In use" }));
    if (obtainable) badges.append(el("span", { className: pack.fits ? "badge" : "badge bad", text: pack.fits ? "Fits this computer" : `Needs ${bytesText(pack.ramBytes)} memory` }));
    const state = job && running(job) ? "Downloading…" : pack.state === "installed" ? "Downloaded"
      : pack.state === "partial" ? `Partly downloaded (${bytesText(pack.partialBytes)})` : "Not downloaded";
    const licence = el("a", { text: pack.licence.name, attrs: { href: pack.licence.url, target: "_blank", rel: "noopener" } });
    const card = el("div", { className: "pack", attrs: { "data-pack": pack.id, "data-state": pack.state } },
      el("div", { className: "pack-head" }, el("strong", { text: pack.name }), el("span", { className: "meta", text: pack.maker }), badges),
      el("p", { text: pack.summary }),
      el("p", { className: "meta" }, `${obtainable ? bytesText(pack.downloadBytes) + " download · " : ""}needs ${bytesText(pack.ramBytes)} memory · ${pack.speed} · licence `, licence,
        pack.licence.commercial ? "" : " (not for commercial use)"),
      el("p", { className: "pack-state", text: state }));
    if (pack.licence.notes) card.append(el("p", { className: "meta", text: pack.licence.notes }));
    if (job && running(job)) card.append(downloadProgress(job, () => this.act(pack.id, () => invoke("local_model_cancel", { packId: pack.id }))));
    else card.append(this.actions(pack, job ?? null, status));
    const refusal = this.refusals.get(pack.id);
    if (refusal) card.append(el("p", { className: "setting-note error", text: refusal }));
    return card;
  }

  private actions(pack: PackStatus, job: DownloadJob | null, status: LocalModelsStatus): HTMLElement {
    const row = el("div", { className: "row pack-actions" });
    const download = () => this.act(pack.id, () => invoke("local_model_download", { packId: pack.id }));
    // A pack this build cannot fetch (its address or checksum unknown here, or no files for
    // this computer) is said to be so before any click.
    const refusal = pack.downloadRefusal ?? null;
    // One outcome, the latest that still describes the pack: a verification's, else the
    // download's (its success only while the pack is whole, its failure or cancel only
    // while it is not).
    const verified = this.verified.get(pack.id);
    const retry = !verified && job?.phase === "failed" && !!job.error && job.error !== refusal && pack.state !== "installed";
    if (verified?.error) row.append(el("span", { className: "setting-note error verify-outcome", text: verified.error }));
    else if (verified?.detail) row.append(el("span", { className: "setting-note verify-outcome", text: verified.detail }));
    else if (retry) {
      row.append(el("span", { className: "setting-note error pack-error", text: job!.error! }), button("Retry", download, "btn primary"),
        el("span", { className: "meta", text: "Or import its files from a folder (below)." }));
    } else if (job?.phase === "cancelled" && pack.state !== "installed") {
      row.append(el("span", { className: "meta", text: "Download cancelled." }));
    } else if (job?.phase === "done" && job.detail && pack.state === "installed") {
      row.append(el("span", { className: "setting-note", text: job.detail }));
    }
    // Nor can it be had from a folder: an import is matched by the checksums this version
    // lacks, or the pack has no files for this computer.
    if (refusal && pack.state !== "installed") row.append(el("span", { className: "meta pack-refusal", text: refusal }));
    if (pack.state === "installed") {
      if (pack.kind === "assistant" && !pack.inUse) row.append(button("Use", () => this.act(pack.id, () => invoke("local_model_use", { packId: pack.id })), "btn primary"));
      row.append(button("Verify", () => this.verify(pack), "btn small"));
    } else if (!refusal && !retry) {
      // After a failed check its sentence says "Press Download": the button says so too.
      const left = `(${bytesText(pack.remainingBytes)} left)`;
      const label = pack.state !== "partial" ? `Download (${bytesText(pack.downloadBytes)})` : verified?.error ? `Download ${left}` : `Resume download ${left}`;
      const start = button(label, download, "btn primary");
      if (status.hardware.freeDiskBytes !== null && status.hardware.freeDiskBytes < pack.remainingBytes) start.title = "There may not be room for it on the disk.";
      row.append(start);
    }
    if (pack.state !== "missing") {
      row.append(button("Delete", async () => {
        if (!(await askInPage("Delete model", `Delete ${pack.name} from this computer? It must be downloaded again to be used.`, "Delete"))) return;
        this.act(pack.id, () => invoke("local_model_delete", { packId: pack.id }));
      }, "btn small danger"));
    }
    return row;
  }

  private verify(pack: PackStatus): void {
    this.verifying.add(pack.id);
    this.act(pack.id, () => invoke("local_model_verify", { packId: pack.id }).finally(() => this.verifying.delete(pack.id)));
  }

  private importFromFolder(): void {
    this.importing = "Choose the folder that holds the model's files…";
    this.render();
    invoke("local_model_import", { folder: true }).then((names) => {
      this.importing = names.length ? "Imported: " + names.join(", ") + "." : null;
      void this.refresh();
    }, (error) => {
      this.importing = null;
      this.refusals.set("", errorText(error));
      this.render();
    });
  }

  private importGroup(): HTMLElement {
    const line = el("div", { className: "setting-note", text: this.importing ?? "" });
    return el("fieldset", { className: "settings-group", attrs: { "data-group": "import" } }, el("legend", { text: "Import" }),
      el("p", { className: "meta", text: "Files copied from another computer or downloaded by hand: each is checked against its checksum before it is used." }),
      el("div", { className: "row" }, button("Import from a folder…", () => this.importFromFolder(), "btn")), line);
  }
}
