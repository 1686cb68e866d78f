// The report of the open study beside the viewports, with its toggle among the viewer's
// tools.
import type { Feature, FeatureContext } from "../feature";
import { ReportPanel } from "./report_panel";
import { reportExecutors } from "./tools/report_tools";

export function reportsFeature(context: FeatureContext): Feature {
  const reports = new ReportPanel(context.viewer, context.workspace);
  context.viewer.onStudyChanged(() => reports.studyChanged());
  context.viewer.describeReport(() => reports.summary());
  context.reports.openDraftsWith((text) => reports.openDraft(text));
  return {
    name: "reports",
    panels: [
      { name: "report-toggle", slot: "viewer-tools", root: reports.toggle },
      { name: "report", slot: "viewer-side", root: reports.root, toggle: reports.toggle },
    ],
    tools: () => reportExecutors(context.viewer, reports),
  };
}
