// The viewer tools of the image analyses (the anatomy segmentation and 3D model, the
// abdominal screen): each asks its service's command for the active series and answers
// what the command answers, or its refusal as the error.
import { invoke } from "../../../backend";
import type { ViewerService } from "../../../services/viewer_service";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";

export function analysisExecutors(viewer: ViewerService): ExecutorTable {
  const seriesId = () => {
    const series = viewer.active()?.series;
    if (!series) throw new ToolRefusal("No image is open in the viewer. Open a study first.");
    return series.id;
  };
  const answer = async (run: Promise<unknown>) => ({ result: (await run) ?? null });
  return {
    segment_anatomy: async (args) => answer(invoke("anatomy_segment", { seriesId: seriesId(), structures: args.structures })),
    show_3d_model: async (args) => answer(invoke("anatomy_segment", { seriesId: seriesId(), structures: args.structures })),
    screen_abdomen: async () => answer(invoke("orvex_screen", { seriesId: seriesId() })),
  };
}
