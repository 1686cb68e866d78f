// What the viewer shows, in the form the assistant reads with each message: the screen,
// the loaded study and its series under the session's aliases ("study-1",
// "study-1-series-2"), the active series and viewport, the layout, the primary tool and
// the displayed image with its window. It carries technical facts only: no patient
// identifier and no free-text description leaves the page this way.
import type { SeriesSummary, StudySummary } from "../imaging/types";

export interface ViewSummarySeries {
  id: string;
  modality: string;
  images: number;
}

export interface ViewSummaryStudy {
  id: string;
  name: string;
  series: ViewSummarySeries[];
}

export interface ViewSummaryImage {
  // 1-based, of `count` images in the viewport's stack or plane.
  slice: number;
  count: number;
  // Only for a series in phases; the phase is 1-based.
  phase?: { phase: number; phases: number; slicesPerPhase: number };
  windowWidth: number | null;
  windowCenter: number | null;
}

export type ViewLayout = "single" | "compare" | "mpr";

export interface ViewSummary {
  screen: string;
  studies: ViewSummaryStudy[];
  activeSeriesId: string | null;
  activeViewport: number;
  layout: ViewLayout;
  tool: string;
  image: ViewSummaryImage | null;
}

// What the active viewport shows, as the viewer reads it off its panes.
export interface ShownImage {
  series: SeriesSummary;
  phase: number;
  index: number;
  count: number;
  window: { center: number; width: number } | undefined;
}

// The viewer's state that the summary is made from; `studyNumber` is the study's alias
// number in this session.
export interface ViewFacts {
  screen: string;
  study: StudySummary | null;
  studyNumber: number;
  panes: number;
  activeIndex: number;
  tool: string;
  shown: ShownImage | null;
}

// Numbers the studies in the order they are first shown in this session, so that an
// alias keeps naming the same study while the library changes around it.
export class StudyAliases {
  private readonly numbers = new Map<string, number>();

  number(studyId: string): number {
    let n = this.numbers.get(studyId);
    if (n === undefined) this.numbers.set(studyId, (n = this.numbers.size + 1));
    return n;
  }
}

const finite = (value: number | undefined): number | null => (value !== undefined && Number.isFinite(value) ? value : null);

export function summarizeView(facts: ViewFacts): ViewSummary {
  const { study, shown } = facts;
  const studyAlias = "study-" + facts.studyNumber;
  const seriesAlias = (series: SeriesSummary) => `${studyAlias}-series-${study!.series.findIndex((s) => s.id === series.id) + 1}`;
  const studies: ViewSummaryStudy[] = study
    ? [{
        id: studyAlias,
        name: `${study.modalities.join("/") || "Imaging"} study`,
        series: study.series.map((series) => ({ id: seriesAlias(series), modality: series.modality, images: series.frameCount })),
      }]
    : [];
  const inStudy = shown && study?.series.some((s) => s.id === shown.series.id) ? shown : null;
  let image: ViewSummaryImage | null = null;
  if (inStudy && inStudy.count > 0) {
    const temporal = inStudy.series.temporal;
    image = {
      slice: inStudy.index + 1,
      count: inStudy.count,
      ...(temporal ? { phase: { phase: inStudy.phase + 1, phases: temporal.phases, slicesPerPhase: temporal.slices } } : {}),
      windowWidth: finite(inStudy.window?.width),
      windowCenter: finite(inStudy.window?.center),
    };
  }
  return {
    screen: facts.screen,
    studies,
    activeSeriesId: inStudy ? seriesAlias(inStudy.series) : null,
    activeViewport: facts.activeIndex + 1,
    layout: facts.panes === 3 ? "mpr" : facts.panes === 2 ? "compare" : "single",
    tool: facts.tool,
    image,
  };
}
