// The workspace's report records (from the generated contract), and the small edits the
// report panel makes to them. A report keeps all seven keys; an observation without a
// view has no `view` key at all.
import type { ImageReference, Report, ReportObservation, SavedView, StudySummary } from "../../contract/records";
import { locate } from "../../services/image_place";
import { newId } from "../../services/workspace_records";

export type { ImageReference, Report, ReportObservation, SavedView };

export function newReport(studyUID: string, now: string, id = newId("report")): Report {
  return { id, studyUID, templateId: null, observations: [], text: "", generatedAt: null, updatedAt: now };
}

// The report of a study: the first one filed under it.
export function reportOf(reports: Report[], studyUID: string): Report | undefined {
  return reports.find((r) => r.studyUID === studyUID);
}

// `reports` with `report` in place of the one with its id, or appended.
export function putReport(reports: Report[], report: Report): Report[] {
  const at = reports.findIndex((r) => r.id === report.id);
  if (at < 0) return [...reports, report];
  return reports.map((r, i) => (i === at ? report : r));
}

export function withObservation(report: Report, text: string, view: SavedView | null, now: string, id = newId("observation")): Report {
  const observation: ReportObservation = view ? { id, text, view, createdAt: now } : { id, text, createdAt: now };
  return { ...report, observations: [...report.observations, observation], updatedAt: now };
}

export function withoutObservation(report: Report, id: string, now: string): Report {
  return { ...report, observations: report.observations.filter((o) => o.id !== id), updatedAt: now };
}

// How an observation names its image, as the viewer counts it: "Series 3, image 25" (the
// series' place in the study when it has no number), "Series 5, image 10, phase 4" in a
// series of phases; or null when the image is gone.
export function imageLabel(studies: StudySummary[], target: ImageReference): string | null {
  const place = locate(studies, target);
  if (!place) return null;
  const number = place.series.number && place.series.number > 0 ? place.series.number : place.study.series.indexOf(place.series) + 1;
  const phase = place.series.temporal ? `, phase ${place.phase + 1}` : "";
  return `Series ${number}, image ${place.index + 1}${phase}`;
}
