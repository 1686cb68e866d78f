// The scan review's checkpoint as the panel reads it, and what the panel works out from
// it. `review_checkpoint` answers the whole `ScanReview`; the panel names only the parts
// it reads, so that a checkpoint made in a test needs no more than those.
import type {
  ImageReference,
  ReviewBatch,
  ReviewOptions,
  ReviewProgress,
  ReviewTarget as StoredTarget,
  ReviewVerdict,
  ScanReview,
  SliceRef,
  VerdictAnswer,
} from "../../contract/records";
import { sameImage } from "../../services/workspace_records";

export type { ImageReference, ReviewOptions, ReviewProgress, ReviewVerdict, SliceRef, VerdictAnswer };

export type ReviewTarget = Pick<StoredTarget, "target" | "series" | "slice" | "count">;

export interface Checkpoint extends Pick<ScanReview, "id" | "options" | "status" | "error" | "cursor" | "verdict" | "report" | "summary"> {
  targets: ReviewTarget[];
  batches: Pick<ReviewBatch, "start" | "end" | "annotationIds">[];
}

// The images a batch of the run takes.
export const BATCH_IMAGES = 2;

// The batches saved and those still to go, from the images processed of `total`.
export function batchCounts(processed: number, total: number): { done: number; left: number } {
  const done = Math.ceil(Math.min(processed, total) / BATCH_IMAGES);
  return { done, left: Math.ceil(total / BATCH_IMAGES) - done };
}

// Whether a resume would carry the review on, as the back end decides it.
export function resumable(checkpoint: Checkpoint): boolean {
  return checkpoint.cursor < checkpoint.targets.length || !checkpoint.verdict || (checkpoint.options.report && checkpoint.report === "");
}

// The line said of a stored review while no run has set a phase since the program
// started: the back end's own words at a run's end.
export function storedPhase(checkpoint: Checkpoint): string {
  return checkpoint.status === "complete" ? "Every planned image has been processed." : "Paused. Completed batches are saved.";
}

// How the panel names an image of the review: "Series 2, image 3".
export function sliceLabel(ref: SliceRef): string {
  return `${ref.series}, image ${ref.slice}`;
}

// The review's target of image `ref`, if it has one.
export function targetOfSlice(checkpoint: Checkpoint, ref: SliceRef): ReviewTarget | undefined {
  return checkpoint.targets.find((t) => t.series === ref.series && t.slice === ref.slice);
}

// The review's target that shows `image`, if any.
export function targetOfImage(checkpoint: Checkpoint, image: ImageReference): ReviewTarget | undefined {
  return checkpoint.targets.find((t) => sameImage(t.target, image));
}

// `refs` by series, in their order, each series' images as runs of consecutive numbers:
// [{ series: "Series 2", runs: [[2, 3], [5, 5]] }].
export function sliceRuns(refs: SliceRef[]): { series: string; runs: [number, number][] }[] {
  const groups: { series: string; slices: number[] }[] = [];
  for (const ref of refs) {
    let group = groups.find((g) => g.series === ref.series);
    if (!group) groups.push((group = { series: ref.series, slices: [] }));
    if (!group.slices.includes(ref.slice)) group.slices.push(ref.slice);
  }
  return groups.map(({ series, slices }) => {
    const runs: [number, number][] = [];
    for (const slice of [...slices].sort((a, b) => a - b)) {
      const last = runs[runs.length - 1];
      if (last && slice === last[1] + 1) last[1] = slice;
      else runs.push([slice, slice]);
    }
    return { series, runs };
  });
}
