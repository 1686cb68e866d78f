// What the viewer tools answer of a segmentation and of a screening, in the forms the
// assistant reads: per structure its name, whether it was found, its volume, densities,
// image range, largest image and whether the scan cuts it off; per screening the
// flagged findings and the highest scores (scores as text), the organ outlined and the
// image shown.
import type { OrvexFinding, OrvexScreen, StructureMeasurement } from "../../contract/records";
import { structureTitle } from "./structures";

export interface StructureFinding {
  structure: string;
  found: boolean;
  volumeMl: number;
  meanHu: number | null;
  interiorMeanHu?: number;
  interiorFatPercent?: number | null;
  images?: string;
  largestOnImage: number | null;
  partial: boolean;
}

export interface Showing {
  of: number;
  image: number;
}

export interface FlaggedFinding {
  finding: string;
  organ: string;
  score: string;
}

// A finding is flagged from this score on; the screening lists this many highest.
export const FLAG_SCORE = 0.5;
export const HIGHEST_LISTED = 5;

export function structureFinding(m: StructureMeasurement): StructureFinding {
  const out: StructureFinding = {
    structure: structureTitle(m.id),
    found: m.found,
    volumeMl: m.volumeMl,
    meanHu: m.meanHu,
    largestOnImage: m.largestImage,
    partial: m.truncated,
  };
  if (typeof m.coreHu === "number") out.interiorMeanHu = m.coreHu;
  if (m.coreFatPercent !== undefined) out.interiorFatPercent = m.coreFatPercent;
  if (m.firstImage !== null && m.lastImage !== null) out.images = `${m.firstImage}-${m.lastImage}`;
  return out;
}

// The findings of the structures asked for, in their order; one that only a group
// asked for (the spine's levels) is reported only when found, since a scan holds
// only part of the spine.
export function structureFindings(measurements: StructureMeasurement[], names: string[], grouped: Set<string>): StructureFinding[] {
  const byId = new Map(measurements.map((m) => [m.id, m]));
  const out: StructureFinding[] = [];
  for (const name of names) {
    const m = byId.get(name) ?? { id: name, found: false, voxels: 0, volumeMl: 0, meanHu: null, firstImage: null, lastImage: null, largestImage: null, extentMm: [0, 0, 0], truncated: false };
    if (grouped.has(name) && !m.found) continue;
    out.push(structureFinding(m));
  }
  return out;
}

// The first structure asked for that was found, where it is largest.
export function largestImage(measurements: StructureMeasurement[], names: string[]): number | null {
  for (const name of names) {
    const m = measurements.find((each) => each.id === name);
    if (m?.found && m.largestImage !== null) return m.largestImage;
  }
  return null;
}

const flagged = (f: OrvexFinding): FlaggedFinding => ({ finding: f.finding, organ: f.organName || f.organ, score: f.score.toFixed(2) });

// The findings by score, highest first (the service's order among equals).
export function rankedFindings(screen: OrvexScreen): OrvexFinding[] {
  return screen.findings.map((f, i) => ({ f, i })).sort((a, b) => b.f.score - a.f.score || a.i - b.i).map(({ f }) => f);
}

export function screeningAnswer(screen: OrvexScreen, outlined: string | null, showing: Showing | null) {
  const ranked = rankedFindings(screen);
  return {
    flagged: ranked.filter((f) => f.score >= FLAG_SCORE).map(flagged),
    highestScores: ranked.slice(0, HIGHEST_LISTED).map(flagged),
    outlined,
    showing,
    findingsScored: screen.findings.length,
  };
}

// The organ to outline: the one asked for (by id or name, in any case), else the organ
// of the highest-scoring finding.
export function organToOutline(screen: OrvexScreen, asked: string | null | undefined) {
  const want = asked?.trim().toLowerCase();
  if (want) return screen.organs.find((o) => o.id.toLowerCase() === want || o.name.toLowerCase() === want) ?? null;
  const top = rankedFindings(screen)[0];
  return top ? screen.organs.find((o) => o.id === top.organ) ?? null : null;
}
