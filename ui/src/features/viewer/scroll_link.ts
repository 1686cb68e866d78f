// Compare's linked scrolling: the viewports' stacks move together, by slice position when
// their series share a frame of reference (each to its image nearest the plane of the
// one scrolled), else by image (each as many images on as the one scrolled). On by
// default for series that share a frame of reference; a toggle sets it either way until
// other series are shown.
import type { SeriesSummary } from "../../imaging/types";

export type LinkMode = "position" | "index";

export function linkMode(a: SeriesSummary, b: SeriesSummary): LinkMode {
  const frame = a.instances[0]?.frameOfReference;
  return frame && b.instances.every((i) => i.frameOfReference === frame) && a.instances.every((i) => i.frameOfReference === frame) ? "position" : "index";
}

// A linked viewport, as the link sees it.
export interface LinkedPane {
  readonly series: SeriesSummary | null;
  readonly phase: number;
  isStack(): boolean;
  index(): number;
  count(): number;
  centre(): ArrayLike<number> | undefined;
  imageNearest(point: ArrayLike<number>): number | undefined;
  setIndex(index: number): Promise<void>;
}

export class ScrollLink {
  // The user's choice for the series shown; null follows the default.
  private chosen: boolean | null = null;
  private chosenFor = "";
  // Each pane's last image, and the image the link sent it to (whose change it does not pass on).
  private readonly last = new Map<LinkedPane, { shows: string; index: number }>();
  private readonly sent = new Map<LinkedPane, number>();

  constructor(private readonly panes: () => LinkedPane[]) {}

  // How the panes shown would move together; null unless two or more stacks show series.
  mode(): LinkMode | null {
    const panes = this.panes();
    if (panes.length < 2 || !panes.every((p) => p.series && p.isStack())) return null;
    return panes.slice(1).every((p) => linkMode(panes[0].series!, p.series!) === "position") ? "position" : "index";
  }

  on(): boolean {
    const mode = this.mode();
    if (!mode) return false;
    return this.chosenFor === this.shown() && this.chosen !== null ? this.chosen : mode === "position";
  }

  toggle(): void {
    this.chosen = !this.on();
    this.chosenFor = this.shown();
  }

  // `pane` shows another image: the others follow, unless the link sent it there or it
  // shows another series than before.
  moved(pane: LinkedPane): void {
    const index = pane.index();
    const shows = `${pane.series?.id}/${pane.phase}`;
    const before = this.last.get(pane);
    this.last.set(pane, { shows, index });
    if (this.sent.get(pane) === index) {
      this.sent.delete(pane);
      return;
    }
    if (!before || before.shows !== shows || !this.on()) return;
    const mode = this.mode();
    const centre = pane.centre();
    for (const other of this.panes()) {
      if (other === pane) continue;
      const target = mode === "position" ? (centre && other.imageNearest(centre)) : other.index() + index - before.index;
      if (target === undefined || target === null) continue;
      const clamped = Math.max(0, Math.min(other.count() - 1, target));
      if (clamped === other.index()) continue;
      this.sent.set(other, clamped);
      void other.setIndex(clamped);
    }
  }

  private shown(): string {
    return this.panes().map((p) => p.series?.id ?? "").join("|");
  }
}
