// What the viewer shows, in the one form that the assistant reads with each message and
// that the viewer tools answer after they have run: the screen, the library's studies
// and their series under the session's aliases ("study-1", "study-1-series-2"), the
// active series and viewport, the layout, the primary tool, the displayed image with its
// window and phase, the playback and the report. It carries technical facts only: no
// patient identifier, no date and no free-text description leaves the page this way.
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

// The report of the open study as the report builder holds it.
export interface ViewReport {
  template: string | null;
  generated: boolean;
  open: boolean;
  observations: number;
}

export interface ViewSummary {
  screen: string;
  studies: ViewSummaryStudy[];
  activeSeriesId: string | null;
  activeViewport: number;
  layout: ViewLayout;
  tool: string;
  image: ViewSummaryImage | null;
  playing: boolean;
  report: ViewReport | null;
}

// What the active viewport shows, as the viewer reads it off its panes.
export interface ShownImage {
  series: SeriesSummary;
  phase: number;
  index: number;
  count: number;
  window: { center: number; width: number } | undefined;
}

// Numbers the studies in the order they are first shown or listed in this session, so
// that an alias keeps naming the same study while the library changes around it.
export class StudyAliases {
  private readonly numbers = new Map<string, number>();

  number(studyId: string): number {
    let n = this.numbers.get(studyId);
    if (n === undefined) this.numbers.set(studyId, (n = this.numbers.size + 1));
    return n;
  }

  studyAlias(study: StudySummary): string {
    return "study-" + this.number(study.id);
  }

  seriesAlias(study: StudySummary, series: SeriesSummary): string {
    return `${this.studyAlias(study)}-series-${study.series.findIndex((s) => s.id === series.id) + 1}`;
  }

  // The study of `studies` that `alias` names.
  study(studies: StudySummary[], alias: string): StudySummary | undefined {
    return studies.find((s) => this.studyAlias(s) === alias);
  }

  // The series of `studies` that `alias` names, with its study.
  series(studies: StudySummary[], alias: string): { study: StudySummary; series: SeriesSummary } | undefined {
    for (const study of studies) {
      for (const series of study.series) if (this.seriesAlias(study, series) === alias) return { study, series };
    }
    return undefined;
  }

  // The study of `studies` that holds `series`, and the series' alias.
  seriesOf(studies: StudySummary[], series: SeriesSummary): { study: StudySummary; alias: string } | undefined {
    const study = studies.find((s) => s.series.some((t) => t.id === series.id));
    return study ? { study, alias: this.seriesAlias(study, series) } : undefined;
  }
}

// The viewer's state that the summary is made from.
export interface ViewFacts {
  screen: string;
  studies: StudySummary[];
  aliases: StudyAliases;
  panes: number;
  activeIndex: number;
  tool: string;
  shown: ShownImage | null;
  playing: boolean;
  report: ViewReport | null;
}

const finite = (value: number | undefined): number | null => (value !== undefined && Number.isFinite(value) ? value : null);

export function summarizeView(facts: ViewFacts): ViewSummary {
  const { studies, aliases, shown } = facts;
  const listed: ViewSummaryStudy[] = studies.map((study) => ({
    id: aliases.studyAlias(study),
    name: `${study.modalities.join("/") || "Imaging"} study`,
    series: study.series.map((series) => ({ id: aliases.seriesAlias(study, series), modality: series.modality, images: series.frameCount })),
  }));
  const place = shown ? aliases.seriesOf(studies, shown.series) : undefined;
  let image: ViewSummaryImage | null = null;
  if (shown && place && shown.count > 0) {
    const temporal = shown.series.temporal;
    image = {
      slice: shown.index + 1,
      count: shown.count,
      ...(temporal ? { phase: { phase: shown.phase + 1, phases: temporal.phases, slicesPerPhase: temporal.slices } } : {}),
      windowWidth: finite(shown.window?.width),
      windowCenter: finite(shown.window?.center),
    };
  }
  return {
    screen: facts.screen,
    studies: listed,
    activeSeriesId: place?.alias ?? null,
    activeViewport: facts.activeIndex + 1,
    layout: facts.panes === 3 ? "mpr" : facts.panes === 2 ? "compare" : "single",
    tool: facts.tool,
    image,
    playing: facts.playing,
    report: facts.report,
  };
}
