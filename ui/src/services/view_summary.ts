// What the viewer shows, as the viewer tools answer it to agents: the screen, the
// library's studies and their series under the session's aliases ("study-1",
// "study-1-series-2"; no patient names, no free-text descriptions), the active series
// and viewport, the layout, the tool, the image with its window and phase, and the
// report. The aliases hold for the session: a study keeps its number while it stays.
import type { SeriesSummary, StudySummary } from "../imaging/types";
import type { LibraryService } from "./library_service";
import type { ViewerService } from "./viewer_service";

export interface ViewReport {
  template: string | null;
  generated: boolean;
  open: boolean;
  observations: number;
}

export interface ViewImage {
  slice: number;
  count: number;
  windowWidth: number | null;
  windowCenter: number | null;
  phase?: { index: number; count: number; slicesPerPhase: number };
}

export interface ViewObject {
  screen: string;
  studies: { id: string; name: string; series: { id: string; modality: string; images: number }[] }[];
  activeSeriesId: string | null;
  activeViewport: number;
  layout: "single" | "compare" | "mpr";
  tool: string;
  image: ViewImage | null;
  playing: boolean;
  report: ViewReport | null;
}

export class ViewSummary {
  private readonly numbers = new Map<string, number>();
  private next = 1;
  // The reports feature tells the report of the open study.
  report: () => ViewReport | null = () => null;

  constructor(private readonly viewer: ViewerService, private readonly library: LibraryService, private readonly screen: () => string) {}

  studyAlias(study: StudySummary): string {
    let number = this.numbers.get(study.id);
    if (number === undefined) this.numbers.set(study.id, (number = this.next++));
    return "study-" + number;
  }

  seriesAlias(study: StudySummary, series: SeriesSummary): string {
    return `${this.studyAlias(study)}-series-${study.series.findIndex((s) => s.id === series.id) + 1}`;
  }

  study(alias: string): StudySummary | undefined {
    return this.library.studies().find((s) => this.studyAlias(s) === alias);
  }

  series(alias: string): { study: StudySummary; series: SeriesSummary } | undefined {
    for (const study of this.library.studies()) {
      for (const series of study.series) if (this.seriesAlias(study, series) === alias) return { study, series };
    }
    return undefined;
  }

  // The study and alias of a series shown in a viewport.
  seriesOf(series: SeriesSummary | null | undefined): { study: StudySummary; alias: string } | undefined {
    if (!series) return undefined;
    const study = this.library.studies().find((s) => s.series.some((t) => t.id === series.id));
    return study ? { study, alias: this.seriesAlias(study, series) } : undefined;
  }

  view(): ViewObject {
    const viewer = this.viewer;
    const studies = this.library.studies();
    const panes = viewer.panes();
    const active = viewer.active();
    const mpr = panes.length === 3 && panes.every((p) => p.plane !== "stack");
    return {
      screen: this.screen(),
      studies: studies.map((study) => ({
        id: this.studyAlias(study),
        name: studyName(study),
        series: study.series.map((series) => ({ id: this.seriesAlias(study, series), modality: series.modality, images: series.frameCount })),
      })),
      activeSeriesId: this.seriesOf(active?.series)?.alias ?? null,
      activeViewport: viewer.activeIndex() + 1,
      layout: mpr ? "mpr" : panes.length === 2 ? "compare" : "single",
      tool: viewer.tool(),
      image: this.image(),
      playing: viewer.playing(),
      report: this.report(),
    };
  }

  private image(): ViewImage | null {
    const active = this.viewer.active();
    const position = this.viewer.position();
    if (!active?.series || !position) return null;
    const display = this.viewer.captureView()?.display;
    const image: ViewImage = {
      slice: position.index + 1,
      count: position.count,
      windowWidth: display ? display.width : null,
      windowCenter: display ? display.center : null,
    };
    const temporal = active.series.temporal;
    if (temporal) image.phase = { index: active.phase + 1, count: temporal.phases, slicesPerPhase: temporal.slices };
    return image;
  }
}

// A study's name without the patient's or free text: its modalities and date.
function studyName(study: StudySummary): string {
  const date = /^(\d{4})(\d{2})(\d{2})$/.exec(study.date);
  return [study.modalities.join("/") || "Study", date ? `${date[1]}-${date[2]}-${date[3]}` : ""].filter(Boolean).join(" ");
}
