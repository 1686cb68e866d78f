// The viewer tools of the image analyses (the scan review, the anatomy segmentation and
// 3D model, the abdominal screen): each asks its service's command for the active
// series and answers what the command answers, or its refusal as the error.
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
    start_scan_review: async (args) => {
      const id = seriesId();
      return answer(invoke("review_start", { options: args as never, seriesId: id, replacePrevious: false }));
    },
    get_scan_review: async () => answer(invoke("review_status")),
    control_scan_review: async (args) => answer(invoke(args.action === "pause" ? "review_pause" : "review_resume")),
    segment_anatomy: async (args) => answer(invoke("anatomy_segment", { seriesId: seriesId(), structures: args.structures })),
    show_3d_model: async (args) => answer(invoke("anatomy_segment", { seriesId: seriesId(), structures: args.structures })),
    screen_abdomen: async () => answer(invoke("orvex_screen", { seriesId: seriesId() })),
  };
}
