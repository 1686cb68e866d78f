// The scan review's checkpoint as `review_checkpoint` answers it (the back end hands it
// over as a JSON value, so its shape is declared here, only the parts the panel reads),
// and what the panel works out from it.
import type { ImageReference, ReviewOptions, ReviewProgress } from "../../contract/records";
import { sameImage } from "../../services/workspace_records";

export type { ImageReference, ReviewOptions, ReviewProgress };

export type CheckAnswer = "yes" | "no" | "unclear";

export interface SliceRef {
  series: string; // the series alias ("Series 2")
  slice: number; // 1-based image number within it
}

export interface VerdictAnswer {
  id: string;
  question: string;
  answer: CheckAnswer;
  basis: string;
  yes: SliceRef[];
  no: SliceRef[];
  ruling: string | null;
}

export interface ReviewVerdict {
  impression: string;
  confidence: "low" | "moderate" | "high";
  answers: VerdictAnswer[];
}

export interface ReviewTarget {
  target: ImageReference;
  series: string;
  slice: number;
  count: number;
}

export interface ReviewBatch {
  start: number;
  end: number;
  annotationIds: string[];
}

export interface Checkpoint {
  id: string;
  options: ReviewOptions;
  status: "running" | "paused" | "complete";
  error: string;
  cursor: number;
  targets: ReviewTarget[];
  verdict: ReviewVerdict | null;
  report: string;
  summary: string;
  batches: ReviewBatch[];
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
