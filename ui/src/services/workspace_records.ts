// The workspace's records as the back end stores and validates them (`workspace_put`,
// `workspace_load`), from the generated contract; the helpers here are the page's.
import { type Annotation, type ImageReference, LIMITS as RECORD_LIMITS, type Navigation } from "../contract/records";

export type{Annotation, DamagedRecord, Display, ImageNote, ImageReference, KeyImage, Navigation, Report, ReportObservation, SavedView, TextBox, Workspace,} from '../contract/records';

export type Point3 = [number, number, number];

export type AnnotationToolName = Annotation["tool"];
export const ANNOTATION_TOOLS = ["Length", "Angle", "EllipticalROI", "Probe", "ArrowAnnotate", "Label", "NumberedPoint"] as const satisfies readonly AnnotationToolName[];

export const DEFAULT_NAVIGATION: Navigation = {
  screen: "library",
  slots: [null, null],
  active: 0,
  split: false,
  sidebar: true,
  inspector: true,
};

export function sameImage(a: ImageReference, b: ImageReference): boolean {
  return a.instanceUID === b.instanceUID && a.frame === b.frame && a.seriesUID === b.seriesUID && a.studyUID === b.studyUID;
}

// The limits the back end holds a restored archive to, so that what the page saves
// always restores.
export const LIMITS = {
  label: RECORD_LIMITS.Annotation.label.max,
  noteText: RECORD_LIMITS.ImageNote.text.max,
  keyName: RECORD_LIMITS.KeyImage.name.max,
  zoomMin: RECORD_LIMITS.Display.zoom.min,
  zoomMax: RECORD_LIMITS.Display.zoom.max,
};

// Whether a mark, key image or note was made by a scan review, whose items all carry
// ids of the form "ai-<review id>-…".
export function isReviewItem(id: string): boolean {
  return id.startsWith("ai-");
}

export function newId(prefix: string): string {
  return prefix + "-" + crypto.randomUUID();
}
