// The viewer tools of the report beside the viewer: open it (choosing a template by
// name), add an observation on the image shown, and draft the report.
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import type { ViewerService } from "../../../services/viewer_service";
import type { ReportPanel } from "../report_panel";

export function reportExecutors(viewer: ViewerService, panel: ReportPanel): ExecutorTable {
  const needStudy = () => {
    if (!viewer.currentStudy()) throw new ToolRefusal("Open a study first: its report is written beside the viewer.");
  };
  return {
    open_report: async (args, call) => {
      needStudy();
      const wasOpen = panel.isOpen();
      call.onAbandon(() => panel.setOpen(wasOpen));
      await panel.setOpen(true);
      call.check();
      if (args.template.trim() === "") return { result: { template: panel.summary()?.template ?? null } };
      return { result: await panel.chooseByName(args.template, () => call.check()) };
    },

    add_report_observation: async (args) => {
      needStudy();
      if (!panel.isOpen()) await panel.setOpen(true);
      const before = panel.summary()?.observations ?? 0;
      panel.addObservation(args.text);
      const position = viewer.position();
      return { result: { observations: panel.summary()?.observations ?? before, image: position ? position.index + 1 : null } };
    },

    generate_report: async (_args, call) => {
      needStudy();
      if (!panel.isOpen()) await panel.setOpen(true);
      return { result: { report: await panel.draftNow(() => call.check()) } };
    },
  };
}
