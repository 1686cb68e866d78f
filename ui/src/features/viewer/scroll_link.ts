// Compare's linked scrolling: the viewports' stacks move together, by slice position when
// their series share a frame of reference (each to its image nearest the plane of the
// one scrolled), else by image (each as many images on as the one scrolled). On by
// default for series that share a frame of reference; a toggle sets it either way until
// other series are shown. Linked by position, the views line up at once: when the link
// is switched on (the others go to the active view's slice) and when a view shows
// another series (it goes to the slice of the views already shown).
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
  // Each pane's last image, and the image the link sent it to (whose change it does not
  // pass on); weakly, so that a pane gone (MPR's, a layout's) goes with its pictures.
  private readonly last = new WeakMap<LinkedPane, { shows: string; index: number }>();
  private readonly sent = new WeakMap<LinkedPane, number>();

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

  // Switches the link; switched on, the other panes go to `active`'s slice.
  toggle(active?: LinkedPane): void {
    this.chosen = !this.on();
    this.chosenFor = this.shown();
    if (active) this.align(active);
  }

  // `pane` shows another image: the others follow, unless the link sent it there; a pane
  // that shows another series than before follows them instead.
  moved(pane: LinkedPane): void {
    const index = pane.index();
    const shows = `${pane.series?.id}/${pane.phase}`;
    const before = this.last.get(pane);
    this.last.set(pane, { shows, index });
    if (this.sent.get(pane) === index) {
      this.sent.delete(pane);
      return;
    }
    if (!this.on()) return;
    if (!before || before.shows !== shows) {
      // A series just shown goes where a view already shown is.
      const shown = this.panes().find((other) => other !== pane && this.last.get(other)?.shows === `${other.series?.id}/${other.phase}`);
      if (shown && this.mode() === "position") this.follow(pane, shown.centre());
      return;
    }
    const mode = this.mode();
    const centre = pane.centre();
    for (const other of this.panes()) {
      if (other === pane) continue;
      if (mode === "position") this.follow(other, centre);
      else this.send(other, other.index() + index - before.index);
    }
  }

  // Linked by position, every other pane goes to the image nearest `pane`'s slice.
  align(pane: LinkedPane): void {
    if (!this.on() || this.mode() !== "position") return;
    const centre = pane.centre();
    for (const other of this.panes()) if (other !== pane) this.follow(other, centre);
  }

  private follow(pane: LinkedPane, centre: ArrayLike<number> | undefined): void {
    const target = centre && pane.imageNearest(centre);
    if (target !== undefined && target !== null) this.send(pane, target);
  }

  private send(pane: LinkedPane, target: number): void {
    const clamped = Math.max(0, Math.min(pane.count() - 1, target));
    if (clamped === pane.index()) return;
    this.sent.set(pane, clamped);
    void pane.setIndex(clamped);
  }

  private shown(): string {
    return this.panes().map((p) => p.series?.id ?? "").join("|");
  }
}
