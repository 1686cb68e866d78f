// Where a saved image is in the library, from the studies as the back end lists them.
import type { SeriesSummary, StudySummary } from "../imaging/types";
import type { ImageReference } from "./workspace_records";

export interface ImagePlace {
  study: StudySummary;
  series: SeriesSummary;
  phase: number;
  index: number; // within the phase's stack
}

// Where a saved image is in the library: its study, its series, the phase and the
// position within that phase's stack.
export function locate(studies: StudySummary[], target: ImageReference): ImagePlace | null {
  for (const study of studies) {
    for (const series of study.series) {
      let position = 0;
      for (const instance of series.instances) {
        const frames = Math.max(instance.frames, 1);
        if (instance.sopUID === target.instanceUID && instance.studyUID === target.studyUID) {
          if (target.frame < 1 || target.frame > frames) return null;
          position += target.frame - 1;
          const per = series.temporal?.slices ?? Number.MAX_SAFE_INTEGER;
          const phase = series.temporal ? Math.floor(position / per) : 0;
          return { study, series, phase, index: position - phase * (series.temporal ? per : 0) };
        }
        position += frames;
      }
    }
  }
  return null;
}
