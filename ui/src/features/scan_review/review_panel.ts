// The scan review beside the viewports: the form that starts a review of the series in
// view or of its study; while it runs, its phase, the batches done and left, the image
// it is on (which the viewer follows until the user turns that off or the viewer is
// moved to another image, by the user or the assistant), pause and
// resume; at its end the impression, the checklist answers and the draft report. The
// status comes with `review-status`, the rest from the checkpoint, read again after
// each save (`workspace-changed`).
import { invoke, listen } from "../../backend";
import { button, el, errorText, showPanel } from "../../lib/dom";
import { plural } from "../../lib/format";
import { Turns } from "../../lib/turns";
import { type ImagePlace, locate } from "../../services/image_place";
import type { LibraryService } from "../../services/library_service";
import type { ReportService } from "../../services/report_service";
import type { ViewerService } from "../../services/viewer_service";
import {
  batchCounts,
  type Checkpoint,
  type ImageReference,
  resumable,
  type ReviewOptions,
  type ReviewProgress,
  type SliceRef,
  sliceLabel,
  storedPhase,
  targetOfImage,
  targetOfSlice,
} from "./review_record";
import { checklistView, impressionView, reportView, type ResultActions } from "./verdict_view";

const WINDOW_CHOICES: [ReviewOptions["windows"], string][] = [
  ["current", "The window in view"],
  ["lung-soft", "Lung and soft tissue"],
  ["bone-soft", "Bone and soft tissue"],
  ["brain-soft", "Brain and soft tissue"],
];
// How often a pause asked for looks whether the run has ended, and for how long.
const PAUSE_POLL_MS = 100;
const PAUSE_WAIT_MS = 20000;
const FOLLOW_STOPPED = "The viewer was moved to another image, so it no longer follows the review. Tick the box to follow it again.";

// Whether the viewer follows the review: on; off, as the user chose; or stopped because
// the viewer was moved to another image while the review ran, which the panel says.
type Following = "on" | "off" | "moved";

// An image shown, to tell it from another; a volume plane is "".
const imageKey = (image: ImageReference | null) => (image ? `${image.instanceUID}#${image.frame}` : "");

function choice<T extends string>(className: string, label: string, choices: [T, string][]): HTMLSelectElement {
  const select = el("select", { className, attrs: { "aria-label": label } });
  for (const [value, text] of choices) select.append(el("option", { text, attrs: { value } }));
  return select;
}

function checkbox(className: string, text: string, checked: boolean): { row: HTMLLabelElement; box: HTMLInputElement } {
  const box = el("input", { className, attrs: { type: "checkbox" } });
  box.checked = checked;
  return { row: el("label", { className: "check-row" }, box, el("span", { text })), box };
}

export class ReviewPanel {
  readonly root: HTMLElement;
  readonly toggle: HTMLButtonElement;
  private readonly form: HTMLElement;
  private readonly instruction: HTMLTextAreaElement;
  private readonly scope: HTMLSelectElement;
  private readonly windows: HTMLSelectElement;
  private readonly mark: HTMLInputElement;
  private readonly measure: HTMLInputElement;
  private readonly report: HTMLInputElement;
  private readonly replace: HTMLInputElement;
  private readonly startButton: HTMLButtonElement;
  private readonly refusal: HTMLParagraphElement;
  private readonly run: HTMLElement;
  private readonly phase: HTMLParagraphElement;
  private readonly bar: HTMLProgressElement;
  private readonly count: HTMLParagraphElement;
  private readonly image: HTMLParagraphElement;
  private readonly follow: HTMLInputElement;
  private readonly followRow: HTMLLabelElement;
  private readonly followNote: HTMLParagraphElement;
  private readonly pauseButton: HTMLButtonElement;
  private readonly resumeButton: HTMLButtonElement;
  private readonly error: HTMLParagraphElement;
  private readonly marks: HTMLParagraphElement;
  private readonly result: HTMLElement;
  private progress: ReviewProgress | null = null;
  private checkpoint: Checkpoint | null = null;
  private onImage: ImageReference | null = null;
  // The sentence of a pause, resume or report the user asked for that failed.
  private actionError = "";
  // The checkpoint is read one read at a time; a change meanwhile reads it once more.
  private reading: Promise<void> | null = null;
  private readAgain = false;
  // Set from a run's end until the checkpoint it saved is read: the one held is stale.
  private runEnded = false;
  // The latest image to follow, and whether the viewer is on its way to one.
  private followTarget: ImageReference | null = null;
  private onTheWay = false;
  private followState: Following = "on";
  // A turn each time following is turned on: a move of an earlier time that ends late
  // leaves the present one alone.
  private readonly followTurns = new Turns();
  // The image the review left the viewer on in this time of following (null before it
  // has), and the one it is putting it on. While following, a view that shows neither is
  // the user's or the assistant's.
  private placed: string | null = null;
  private placing: string | null = null;

  constructor(private readonly viewer: ViewerService, private readonly library: LibraryService, private readonly reports: ReportService) {
    this.toggle = button("Review", () => this.setOpen(this.root.hidden), "tool", "Review every image of the series or study with AI");
    this.instruction = el("textarea", { className: "review-instruction", attrs: { rows: "3", "aria-label": "Instruction", placeholder: "What the review should look for, for example: Look for lung nodules and measure them." } });
    this.scope = choice<ReviewOptions["scope"]>("review-scope", "Scope", [["series", "This series"], ["study", "Every series of the study"]]);
    this.windows = choice("review-windows", "Windows", WINDOW_CHOICES);
    const mark = checkbox("review-mark", "Mark findings", true);
    const measure = checkbox("review-measure", "Measure findings with calipers", false);
    const report = checkbox("review-report-choice", "Draft a report at the end", false);
    const replace = checkbox("review-replace", "Remove the AI items of earlier reviews", false);
    [this.mark, this.measure, this.report, this.replace] = [mark.box, measure.box, report.box, replace.box];
    this.startButton = button("Start review", () => void this.startFromForm(), "btn primary", "Start the review; it runs in the background");
    // A review needs an instruction: Start waits until one is written.
    this.instruction.addEventListener("input", () => this.offerStart());
    this.offerStart();
    this.refusal = el("p", { className: "review-refusal", attrs: { role: "alert" } });
    this.form = el("section", { className: "review-form" },
      el("h3", { text: "New review" }), this.instruction,
      el("div", { className: "row" }, el("span", { className: "meta", text: "Images" }), this.scope),
      el("div", { className: "row" }, el("span", { className: "meta", text: "Windows" }), this.windows),
      mark.row, measure.row, report.row, replace.row,
      el("div", { className: "row" }, this.startButton), this.refusal);

    this.phase = el("p", { className: "review-phase", attrs: { role: "status" } });
    this.bar = el("progress", { className: "review-bar" });
    this.count = el("p", { className: "meta review-count" });
    this.image = el("p", { className: "review-image" });
    const follow = checkbox("review-follow", "Follow the review in the viewer", true);
    [this.follow, this.followRow] = [follow.box, follow.row];
    this.follow.addEventListener("change", () => {
      this.setFollow(this.follow.checked ? "on" : "off");
      if (this.follow.checked && this.onImage) this.followImage(this.onImage);
    });
    this.followNote = el("p", { className: "meta review-follow-note", text: FOLLOW_STOPPED, attrs: { hidden: "" } });
    this.pauseButton = button("Pause", () => void this.act(() => this.pause()), "btn", "Pause the review; completed batches are kept");
    this.resumeButton = button("Resume", () => void this.act(() => this.resume()), "btn", "Go on from the saved checkpoint");
    this.error = el("p", { className: "review-error", attrs: { role: "alert" } });
    this.marks = el("p", { className: "meta review-marks" });
    this.run = el("section", { className: "review-run", attrs: { hidden: "" } },
      el("h3", { text: "Review" }), this.phase, this.bar, this.count, this.image, follow.row, this.followNote,
      el("div", { className: "row" }, this.pauseButton, this.resumeButton), this.marks);
    this.result = el("div", { className: "review-result" });

    this.root = el("aside", { className: "review-panel", attrs: { hidden: "", "aria-label": "Scan review" } },
      el("div", { className: "panel-head" }, el("strong", { text: "Scan review" }),
        button("×", () => this.setOpen(false), "tool close", "Close the scan review")),
      // Above the run: a failure with no run to show (the status unread) is still said.
      el("div", { className: "review-scroll" }, this.error, this.run, this.result, this.form));

    listen("review-status", (progress) => {
      const ended = this.progress?.busy && !progress.busy;
      if (ended) this.runEnded = true;
      // A run that ends has no image left to follow: what stopped it no longer holds.
      if (!progress.busy) {
        this.placed = null;
        if (this.followState === "moved") this.followState = "off";
      }
      this.progress = progress;
      this.render();
      if (ended || !this.checkpoint) void this.read();
    });
    listen("review-follow", (image) => {
      this.onImage = image;
      this.renderImage();
      if (this.follow.checked) this.followImage(image);
    });
    listen("workspace-changed", () => void this.read());
    viewer.onViewChanged(() => this.viewMoved());
  }

  // Another image shown while the review runs, once it has put the viewer on its own, is
  // the user's or the assistant's going there: following ends, so that the review does
  // not pull the viewer away from it, and the panel says so.
  private viewMoved(): void {
    if (this.followState !== "on" || this.placed === null || !this.progress?.busy) return;
    const shown = this.shownKey();
    if (shown !== this.placed && shown !== this.placing) this.setFollow("moved");
  }

  private shownKey(): string {
    return imageKey(this.viewer.shownImage());
  }

  private setFollow(state: Following): void {
    this.followState = state;
    this.follow.checked = state === "on";
    if (state === "on") this.followTurns.next();
    this.placed = null;
    this.renderFollow();
  }

  private renderFollow(): void {
    this.followNote.hidden = this.followState !== "moved" || this.followRow.hidden;
  }

  // The review stored when the page starts, and its status.
  async start(): Promise<void> {
    try {
      this.progress = await invoke("review_status");
    } catch (error) {
      this.progress = null;
      this.actionError = errorText(error);
    }
    await this.read();
  }

  setOpen(open: boolean): void {
    showPanel(this.root, this.toggle, open);
    this.viewer.refit();
  }

  // Starts a review of the series in view (or its study) with `options`; resolves with
  // the back end's answer or rejects with its sentence.
  async startReview(options: ReviewOptions, replacePrevious: boolean) {
    const series = this.viewer.active()?.series;
    if (!series) throw new Error("Open a series in the viewer first.");
    const started = await invoke("review_start", { options, seriesId: series.id, replacePrevious });
    await this.read();
    return started;
  }

  // Asks the run to pause and waits (a while) until it has.
  async pause(): Promise<void> {
    await invoke("review_pause");
    for (let waited = 0; waited < PAUSE_WAIT_MS; waited += PAUSE_POLL_MS) {
      const status = await invoke("review_status");
      if (!status.busy) break;
      await new Promise((resolve) => setTimeout(resolve, PAUSE_POLL_MS));
    }
  }

  async resume() {
    const resumed = await invoke("review_resume");
    await this.read();
    return resumed;
  }

  private offerStart(): void {
    const written = this.instruction.value.trim() !== "";
    this.startButton.disabled = !written;
    this.startButton.title = written ? "Start the review; it runs in the background" : "Write what the review should look for first";
  }

  private async startFromForm(): Promise<void> {
    if (!this.instruction.value.trim()) return this.offerStart();
    this.refusal.textContent = "";
    this.startButton.disabled = true;
    try {
      const options: ReviewOptions = {
        scope: this.scope.value as ReviewOptions["scope"],
        instruction: this.instruction.value,
        windows: this.windows.value as ReviewOptions["windows"],
        mark: this.mark.checked,
        measure: this.measure.checked,
        report: this.report.checked,
      };
      await this.startReview(options, this.replace.checked);
    } catch (error) {
      this.refusal.textContent = errorText(error);
    } finally {
      this.offerStart();
    }
  }

  // Runs what the user asked for; its failure is said in the panel.
  private async act(action: () => Promise<unknown>): Promise<void> {
    this.sayError("");
    try {
      await action();
    } catch (error) {
      this.sayError(errorText(error));
    }
  }

  private sayError(text: string): void {
    this.actionError = text;
    this.render();
  }

  // Reads the checkpoint again, one read at a time.
  private read(): Promise<void> {
    if (this.reading) {
      this.readAgain = true;
      return this.reading;
    }
    this.reading = (async () => {
      do {
        this.readAgain = false;
        try {
          this.checkpoint = await invoke("review_checkpoint");
        } catch (error) {
          this.actionError = errorText(error);
        }
      } while (this.readAgain);
      this.reading = null;
      this.runEnded = false;
      this.render();
    })();
    return this.reading;
  }

  // The viewer goes to the latest image the review is on; images that come while it is
  // on its way are passed over for the latest.
  private followImage(image: ImageReference): void {
    this.followTarget = image;
    if (this.onTheWay) return;
    this.onTheWay = true;
    void (async () => {
      try {
        while (this.followTarget && this.followState === "on") await this.followTo(this.followTarget);
      } finally {
        this.onTheWay = false;
        this.placing = null;
      }
    })();
  }

  // One move of the review's: only from the image it left the viewer on, and ending on
  // `target`; the viewer found elsewhere before or after was moved by someone else.
  private async followTo(target: ImageReference): Promise<void> {
    this.followTarget = null;
    const current = this.followTurns.current();
    const place = await this.placeOf(target);
    if (!place || !current() || this.followState !== "on") return;
    if (this.placed !== null && this.shownKey() !== this.placed) return this.setFollow("moved");
    this.placing = imageKey(target);
    await this.showPlace(place, target);
    this.placing = null;
    if (!current() || this.followState !== "on") return;
    if (this.shownKey() !== imageKey(target)) return this.setFollow("moved");
    this.placed = imageKey(target);
  }

  // Shows `target` in the active viewport, its series first; false when it is gone.
  private async show(target: ImageReference): Promise<boolean> {
    const place = await this.placeOf(target);
    if (place) await this.showPlace(place, target);
    return place !== null;
  }

  // Where `target` is in the library, read again when it is not yet there; null when gone.
  private async placeOf(target: ImageReference): Promise<ImagePlace | null> {
    return locate(this.library.studies(), target) ?? locate(await this.library.fetch(), target);
  }

  private async showPlace(place: ImagePlace, target: ImageReference): Promise<void> {
    // Opened at its image, so that the viewer shows no other on the way.
    if (this.viewer.active()?.series?.id !== place.series.id) await this.viewer.open(place.study, place.series, { target });
    await this.viewer.goTo(place);
  }

  private readonly actions: ResultActions = {
    goToSlice: (ref: SliceRef) => {
      const target = this.checkpoint && targetOfSlice(this.checkpoint, ref);
      if (target) void this.show(target.target);
    },
    openReport: () => void this.openReport(),
  };

  // The draft goes into the report of the review's study, which the viewer shows first.
  private async openReport(): Promise<void> {
    const checkpoint = this.checkpoint;
    const first = checkpoint?.targets[0];
    if (!checkpoint || !first) return;
    if (this.viewer.currentStudy()?.id !== first.target.studyUID && !(await this.show(first.target))) {
      return this.sayError("The review's study is no longer in the library.");
    }
    await this.reports.openDraft(checkpoint.report);
  }

  private render(): void {
    const progress = this.progress;
    const checkpoint = this.checkpoint;
    const busy = progress?.busy ?? false;
    this.form.hidden = busy;
    this.run.hidden = !checkpoint && !busy;
    this.root.dataset.state = busy ? "running" : progress?.state ?? checkpoint?.status ?? "none";
    this.phase.textContent = progress?.phase || (!busy && checkpoint ? storedPhase(checkpoint) : "");
    const processed = progress && (busy || progress.total > 0) ? progress.processed : checkpoint?.cursor ?? 0;
    const total = progress && (busy || progress.total > 0) ? progress.total : checkpoint?.targets.length ?? 0;
    this.bar.max = Math.max(total, 1);
    this.bar.value = processed;
    const { done, left } = batchCounts(processed, total);
    this.count.textContent = `${processed} of ${plural(total, "image")} reviewed · ${plural(done, "batch", "batches")} done, ${left} left`;
    this.pauseButton.hidden = !busy;
    const over = !busy && (!checkpoint || !resumable(checkpoint));
    this.resumeButton.hidden = over || busy || this.runEnded;
    // A finished review has nothing left for the viewer to follow; an ended run's
    // checkpoint decides once it is read.
    this.followRow.hidden = over || this.runEnded;
    this.renderFollow();
    this.error.textContent = this.actionError || progress?.error || checkpoint?.error || "";
    const marks = progress?.marks ?? checkpoint?.batches.reduce((n, b) => n + b.annotationIds.length, 0) ?? 0;
    this.marks.textContent = marks > 0 ? `${plural(marks, "mark")} placed by the review, listed in the marks panel.` : "";
    this.renderImage();
    this.renderResult();
  }

  private renderImage(): void {
    const busy = this.progress?.busy ?? false;
    const target = busy && this.onImage && this.checkpoint ? targetOfImage(this.checkpoint, this.onImage) : undefined;
    this.image.textContent = target ? "On " + sliceLabel(target) : "";
    this.image.hidden = !target;
  }

  private renderResult(): void {
    const checkpoint = this.checkpoint;
    const parts: HTMLElement[] = [];
    if (checkpoint?.verdict) {
      parts.push(impressionView(checkpoint.verdict), checklistView(checkpoint.verdict, this.actions));
    } else if (checkpoint?.summary) {
      parts.push(el("section", { className: "review-summary" }, el("h3", { text: "Running summary" }), el("p", { text: checkpoint.summary })));
    }
    if (checkpoint?.report) parts.push(reportView(checkpoint.report, this.actions));
    this.result.replaceChildren(...parts);
  }
}
