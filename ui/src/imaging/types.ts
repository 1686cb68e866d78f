// The library's records as the back end lists them.
export interface Instance {
  sopUID: string;
  studyUID: string;
  seriesUID: string;
  modality: string;
  patientName: string;
  seriesDescription: string;
  instanceNumber: number;
  rows: number;
  columns: number;
  frames: number;
  orientation: number[];
  position: number[];
  spacing: number[];
  frameOfReference: string;
  photometric: string;
  sliceThickness?: number;
  sliceLocation?: number;
}

export interface TemporalGrouping {
  slices: number;
  phases: number;
  basis: string;
  labels: string[];
}

export interface SeriesSummary {
  id: string;
  uid: string;
  description: string;
  modality: string;
  number: number | null;
  instances: Instance[];
  frameCount: number;
  volumeReason: string | null;
  temporal?: TemporalGrouping;
}

export interface StudySummary {
  id: string;
  description: string;
  patientName: string;
  patientId: string;
  date: string;
  modalities: string[];
  series: SeriesSummary[];
  exampleId?: string;
}

export interface ImportSummary {
  added: number;
  issues: { file: string; reason: string }[];
  duplicates: number;
  studyIds: string[];
}

export interface TagRow {
  tag: string;
  name: string;
  vr: string;
  value: string;
}
