// What a banner says of a saved record that does not read, so that the reader knows
// what Discard removes: its kind, and the series and image it was made on (named from
// the library as the viewer names them) or its title. The back end's answer names the
// record's section and id, which mean nothing to a reader; where it also carries the
// record's study, series, image or title, they are used.
import type { DamagedRecord } from "../contract/records";
import type { SeriesSummary, StudySummary } from "../imaging/types";
import { formatDicomDate } from "../lib/format";
import { locate } from "./image_place";

// What the answer may tell of a record beyond its section and id.
export interface DamagedRecordPlace {
  studyUID?: string | null;
  seriesId?: string | null; // the library's series id
  seriesUID?: string | null;
  instanceUID?: string | null;
  frame?: number | null;
  title?: string | null;
}

const NOUNS: Record<string, string> = {
  annotations: "mark",
  keyImages: "key image",
  notes: "note",
  reports: "report",
  segmentations: "segmentation",
  orvexScreens: "screening",
  scanReview: "scan review",
};

export function damagedRecordText(record: DamagedRecord & DamagedRecordPlace, studies: StudySummary[]): string {
  const noun = NOUNS[record.section];
  // A whole document (the views, the screen layout): its sentence names it already.
  if (!record.id || !noun) return record.sentence;
  return `A saved ${noun}${placeOf(record, studies)} could not be read and is left out.`;
}

function placeOf(record: DamagedRecordPlace, studies: StudySummary[]): string {
  const title = record.title?.trim();
  if (title) return ` "${title}"`;
  const series = studies.flatMap((s) => s.series).find((s) => s.id === record.seriesId || (!!record.seriesUID && s.uid === record.seriesUID));
  const study = studies.find((s) => s.id === record.studyUID || (series && s.series.includes(series)))
    ?? studies.find((s) => !!record.studyUID && s.series.some((x) => x.instances.some((i) => i.studyUID === record.studyUID)));
  if (record.instanceUID && study) {
    const studyUID = study.series.flatMap((s) => s.instances)[0]?.studyUID ?? record.studyUID ?? "";
    const place = locate([study], { studyUID, seriesUID: series?.uid ?? "", instanceUID: record.instanceUID, frame: record.frame ?? 1 });
    if (place) return ` on image ${place.index + 1} of ${seriesName(place.series)}, ${studyName(study)}`;
  }
  if (series && study) return ` of ${seriesName(series)}, ${studyName(study)}`;
  if (study) return ` of ${studyName(study)}`;
  return "";
}

function seriesName(series: SeriesSummary): string {
  return `series ${series.number}` + (series.description ? ` (${series.description})` : "");
}

function studyName(study: StudySummary): string {
  const date = study.date ? formatDicomDate(study.date) : "";
  return [study.description || "the study", date && "of " + date].filter(Boolean).join(" ");
}
