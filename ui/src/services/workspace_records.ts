// The workspace's records as the back end stores and validates them (`workspace_put`,
// `workspace_load`): key names and member order are the back end's.
export type Point3 = [number, number, number];

export interface ImageReference {
  studyUID: string;
  seriesUID: string;
  instanceUID: string;
  frame: number; // within the image, from 1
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

export interface Navigation {
  screen: "library" | "viewer";
  slots: [SavedView | null, SavedView | null];
  active: number;
  split: boolean;
  sidebar: boolean;
  inspector: boolean;
}

export const ANNOTATION_TOOLS = ["Length", "Angle", "EllipticalROI", "Probe", "ArrowAnnotate", "Label", "NumberedPoint"] as const;
export type AnnotationToolName = (typeof ANNOTATION_TOOLS)[number];

export interface TextBox {
  worldPosition: Point3;
  hasMoved: boolean;
}

export interface Annotation {
  id: string;
  target: ImageReference;
  tool: AnnotationToolName;
  label: string;
  color: string;
  visible: boolean;
  points: Point3[];
  normal: Point3;
  up?: Point3;
  textBox?: TextBox;
}

export interface KeyImage {
  id: string;
  name: string;
  view: SavedView;
  createdAt: string;
}

export interface ImageNote {
  id: string;
  target: ImageReference;
  annotationId?: string;
  text: string;
  updatedAt: string;
}

// A study's report: all seven keys always; an observation without a view has no `view`
// key at all.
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

export interface Workspace {
  version: number;
  navigation: Navigation;
  studyViews: Record<string, Navigation>;
  seriesViews: Record<string, SavedView>;
  annotations: Annotation[];
  keyImages: KeyImage[];
  notes: ImageNote[];
  reports: Report[];
  studies: { id: string; description: string; exampleId?: string }[];
}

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
export const LIMITS = { label: 500, noteText: 10000, keyName: 200, zoomMin: 0.01, zoomMax: 100 };

export function newId(prefix: string): string {
  return prefix + "-" + crypto.randomUUID();
}
