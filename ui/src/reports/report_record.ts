// The workspace's report records as the page keeps them, and the small edits the
// report panel makes to them. A report keeps all seven keys; an observation without a
// view has no `view` key at all.
import type { SeriesSummary, StudySummary } from "../imaging/types";

export interface ImageReference {
  studyUID: string;
  seriesUID: string;
  instanceUID: string;
  frame: number;
}

export interface Display {
  width: number;
  center: number;
  zoom: number;
  pan: [number, number];
  rotation: number;
  invert: boolean;
  flipH: boolean;
  flipV: boolean;
}

export interface SavedView {
  target: ImageReference;
  display?: Display;
}

export interface ReportObservation {
  id: string;
  text: string;
  view?: SavedView;
  createdAt: string;
}

export interface Report {
  id: string;
  studyUID: string | null;
  templateId: string | null;
  observations: ReportObservation[];
  text: string;
  generatedAt: string | null;
  updatedAt: string;
}

export function newId(kind: string): string {
  return `${kind}-${crypto.randomUUID()}`;
}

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

// The series of a study that holds the image `target` names, with the image's place in
// the series' frames (0-based), or null when the library no longer has it.
export function findImage(studies: StudySummary[], target: ImageReference): { study: StudySummary; series: SeriesSummary; position: number } | null {
  const study = studies.find((s) => s.id === target.studyUID);
  if (!study) return null;
  for (const series of study.series) {
    let position = 0;
    for (const instance of series.instances) {
      const frames = Math.max(instance.frames, 1);
      if (instance.sopUID === target.instanceUID && instance.seriesUID === target.seriesUID) {
        return target.frame >= 1 && target.frame <= frames ? { study, series, position: position + target.frame - 1 } : null;
      }
      position += frames;
    }
  }
  return null;
}

// How an observation names its image: "Series 3, image 25" (the series' place in the
// study when it has no number), or null when the image is gone.
export function imageLabel(studies: StudySummary[], target: ImageReference): string | null {
  const found = findImage(studies, target);
  if (!found) return null;
  const number = found.series.number && found.series.number > 0 ? found.series.number : found.study.series.indexOf(found.series) + 1;
  return `Series ${number}, image ${found.position + 1}`;
}
