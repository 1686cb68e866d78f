// The scan review's viewer tools: start a review of the series in view (or its study)
// with the tool's options, read its progress and results, pause or resume it. Each
// answers what the back end's command answers; a pause waits until the run has stopped
// and answers the status then.
import { invoke } from "../../../backend";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import type { ViewerService } from "../../../services/viewer_service";
import type { ReviewPanel } from "../review_panel";

export function reviewExecutors(viewer: ViewerService, panel: ReviewPanel): ExecutorTable {
  const refused = (error: unknown) => {
    throw new ToolRefusal(error instanceof Error ? error.message : String(error));
  };
  return {
    start_scan_review: async ({ scope, instruction, windows, mark, measure, report }) => {
      if (!viewer.active()?.series) throw new ToolRefusal("No image is open in the viewer. Open a study first.");
      const started = await panel.startReview({ scope, instruction, windows, mark, measure, report }, false).catch(refused);
      panel.setOpen(true);
      return { result: started };
    },
    get_scan_review: async () => ({ result: await invoke("review_tool_status") }),
    control_scan_review: async ({ action }) => {
      if (action === "resume") return { result: await panel.resume().catch(refused) };
      await panel.pause();
      return { result: await invoke("review_tool_status") };
    },
  };
}
