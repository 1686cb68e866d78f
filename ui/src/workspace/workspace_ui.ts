// The user's work in the viewer, kept in the workspace: marks (through the annotation
// layer), key images, notes, the view of each series and the navigation state, saved
// as they change and brought back when the program starts again.
import { annotation as marks, utilities as toolUtilities } from "@cornerstonejs/tools";
import { invoke, listen } from "../backend";
import type { SeriesSummary, StudySummary } from "../imaging/types";
import { button, el, errorText, toast } from "../lib/dom";
import type { ViewerScreen } from "../screens/viewer_screen";
import type { ViewportPane } from "../viewer/viewport_pane";
import { AnnotationLayer } from "../viewer/annotation_layer";
import { type ImageNote, type ImageReference, LIMITS, type Navigation, newId, sameImage, type SavedView } from "./records";
import { askText } from "./text_dialog";
import { applyDisplay, locate, paneTarget, paneView, showView } from "./view_state";
import { WorkPanel } from "./work_panel";
import { WorkspaceStore } from "./workspace_store";

type Screen = "library" | "viewer";

export class WorkspaceUi {
  readonly store = new WorkspaceStore();
  readonly layer: AnnotationLayer;
  private readonly panel: WorkPanel;
  private readonly sidebar: HTMLElement;
  private studies: StudySummary[] = [];
  private screen: Screen = "library";
  private restoring = true;
  private saveTimer = 0;
  private renderQueued = false;
  // Counts the series the user opened; a start's restore gives way to the user.
  private userOpened = 0;
  private started: Promise<void> = Promise.resolve();
  // The library's openings, one after the other; a study's saved layout being applied.
  private opening: Promise<void> = Promise.resolve();
  private applying = false;

  constructor(private readonly viewer: ViewerScreen, root: HTMLElement, private readonly showScreen: (screen: Screen) => void) {
    this.layer = new AnnotationLayer(this.store);
    this.layer.render = () => toolUtilities.triggerAnnotationRenderForViewportIds(this.viewer.panesShown().map((p) => p.id));
    this.layer.onMarksChanged = () => this.renderSoon();
    this.panel = new WorkPanel(this.store, this.layer, {
      goToMark: (mark) => void this.goTo(mark.target, mark.id),
      openKeyImage: (key) => void this.openView(key.view.target, () => showView(this.viewer.activePane()!, this.studies, key.view)),
      toggleKeyImage: () => this.toggleKeyImage(),
      editNote: (target, annotationId) => void this.editNote(target, annotationId),
      removeNote: (note) => this.removeNote(note),
      removeKeyImage: (key) => {
        this.store.keyImages = this.store.keyImages.filter((k) => k.id !== key.id);
        this.store.save("keyImages");
        this.store.changed();
      },
      imageLabel: (target) => this.imageLabel(target),
    });
    root.querySelector(".viewer-body")!.append(this.panel.root);
    this.sidebar = root.querySelector<HTMLElement>(".side-panel")!;
    root.querySelector(".toolbar")!.append(el("div", { className: "group" },
      button("Series", () => this.toggle(this.sidebar), "tool panel-toggle", "Show or hide the series list"),
      button("Marks", () => this.toggle(this.panel.root), "tool panel-toggle", "Show or hide the marks, key images and notes")));
    this.store.onChange(() => this.renderSoon());
    viewer.onViewChanged = () => {
      this.renderSoon();
      this.saveSoon();
    };
    // A window, zoom or pan set by dragging, the wheel or a key is kept once it rests.
    for (const type of ["pointerup", "wheel", "keyup"]) root.addEventListener(type, () => this.saveSoon(), true);
    listen("workspace-changed", () => void this.reload());
  }

  // Reads the saved work and brings back the screen as it was left.
  start(): Promise<void> {
    this.started = this.bringBack();
    return this.started;
  }

  private async bringBack(): Promise<void> {
    await this.store.load();
    await this.refreshStudies();
    const nav = this.store.navigation;
    this.sidebar.hidden = !nav.sidebar;
    this.panel.root.hidden = !nav.inspector;
    try {
      if (nav.screen === "viewer" && nav.slots[0]) await this.restore(nav);
    } catch (error) {
      toast("The last view could not be shown again: " + errorText(error), "error");
    } finally {
      this.restoring = false;
      document.body.dataset.workspace = "ready";
      this.renderSoon();
    }
  }

  private async restore(nav: Navigation): Promise<void> {
    const first = locate(this.studies, nav.slots[0]!.target);
    const opened = this.userOpened;
    if (!first || this.userOpened !== opened) return;
    this.showScreen("viewer");
    await this.showLayout(nav, first.study, first.series, nav.slots[0]!, () => this.userOpened !== opened);
  }

  // Shows `series` of `study` (in `firstView`, else as the series was last seen) in the
  // layout of `nav`: one or two viewports, the second with its saved view.
  private async showLayout(nav: Navigation, study: StudySummary, series: SeriesSummary, firstView: SavedView | undefined,
      superseded: () => boolean): Promise<void> {
    const view = firstView ?? this.savedView(series);
    await this.viewer.open(study, series, this.showing(view));
    const second = nav.split && nav.slots[1] ? locate(this.studies, nav.slots[1].target) : null;
    const split = second !== null && second.study.id === study.id;
    // The layout settled (its panes fit their pictures anew), then the first view's zoom
    // and pan again; the second view.
    if (!superseded()) await this.viewer.setLayout(split ? 2 : 1);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (superseded()) return;
    const first = this.viewer.panesShown()[0];
    if (view?.display && first.series?.uid === view.target.seriesUID) {
      applyDisplay(first, view.display);
      first.viewport()?.render();
    }
    if (split && !superseded()) await showView(this.viewer.panesShown()[1], this.studies, nav.slots[1]!);
    if (superseded()) return;
    this.viewer.setActive(Math.min(nav.active, this.viewer.panesShown().length - 1));
  }

  // The user opens a series from the library. Another study comes back in the layout and
  // panels it was last seen in (the first viewport showing the series chosen); the study
  // shown just opens the series. One opening at a time, after a start's restore.
  openFromLibrary(study: StudySummary, series: SeriesSummary): Promise<void> {
    const restoring = this.userOpens();
    const run = async () => {
      await (restoring ?? Promise.resolve());
      const nav = this.viewer.currentStudy()?.id !== study.id ? this.store.studyViews[study.id] : undefined;
      if (!nav) return this.viewer.open(study, series, this.showing(this.savedView(series)));
      this.applying = true;
      try {
        this.sidebar.hidden = !nav.sidebar;
        this.panel.root.hidden = !nav.inspector;
        const first = nav.slots[0]?.target.seriesUID === series.uid ? nav.slots[0]! : undefined;
        await this.showLayout(nav, study, series, first, () => false);
      } finally {
        this.applying = false;
        this.saveSoon();
      }
    };
    this.opening = this.opening.then(run, run);
    return this.opening;
  }

  async refreshStudies(): Promise<void> {
    try {
      this.studiesChanged(await invoke<StudySummary[]>("list_studies"));
    } catch (error) {
      toast(errorText(error), "error");
    }
  }

  // Reads the stored workspace again, after the back end changed it (a scan review's
  // marks, a restore, a removed study's items); the undo steps no longer apply.
  async reload(): Promise<void> {
    await this.store.settled();
    await this.store.load();
    this.layer.forgetHistory();
    this.layer.draw();
  }

  studiesChanged(studies: StudySummary[]): void {
    // A removed study takes its items with it in the back end; the page's lists follow,
    // so that the next save does not put them back.
    const kept = new Set(studies.flatMap((s) => s.series.flatMap((series) => series.instances.map((i) => i.studyUID))));
    const removed = this.studies.some((s) => !studies.some((t) => t.id === s.id));
    this.studies = studies;
    if (removed) void this.reload().then(() => this.dropItemsOutside(kept));
    this.layer.setStudies(studies);
    this.renderSoon();
  }

  // Items a save in flight may have put back after their study went.
  private dropItemsOutside(kept: Set<string>): void {
    const annotations = this.store.annotations.filter((a) => kept.has(a.target.studyUID));
    const keyImages = this.store.keyImages.filter((k) => kept.has(k.view.target.studyUID));
    const notes = this.store.notes.filter((n) => kept.has(n.target.studyUID));
    if (annotations.length !== this.store.annotations.length) {
      this.store.annotations = annotations;
      this.store.save("annotations");
      this.layer.draw();
    }
    if (keyImages.length !== this.store.keyImages.length) {
      this.store.keyImages = keyImages;
      this.store.save("keyImages");
    }
    if (notes.length !== this.store.notes.length) {
      this.store.notes = notes;
      this.store.save("notes");
    }
    const reports = this.store.reports.filter((r) => r.studyUID === null || kept.has(r.studyUID));
    if (reports.length !== this.store.reports.length) {
      this.store.reports = reports;
      this.store.save("reports");
    }
    this.store.changed();
  }

  screenShown(screen: string): void {
    if (screen !== "library" && screen !== "viewer") return;
    this.screen = screen;
    this.saveSoon();
  }

  // A restore under way stops at its next step, and the series opens once it has (two
  // openings at once would race); null when none is under way.
  private userOpens(): Promise<void> | null {
    this.userOpened += 1;
    return this.restoring ? this.started.catch(() => {}) : null;
  }

  // A series opened from the library comes back as it was last seen.
  private savedView(series: SeriesSummary): SavedView | undefined {
    const view = this.store.seriesViews[series.id];
    return view?.target.seriesUID === series.uid ? view : undefined;
  }

  // Shows a series at `view` as it opens, so that it is drawn once, at that view.
  private showing(view: SavedView | undefined): ((pane: ViewportPane) => Promise<boolean>) | undefined {
    return view && ((pane) => showView(pane, this.studies, view));
  }

  undo(): void {
    this.layer.undo();
  }

  redo(): void {
    this.layer.redo();
  }

  deleteSelected(): void {
    for (const id of this.layer.selected()) this.layer.remove(id);
  }

  toggleKeyImage(): void {
    const pane = this.viewer.activePane();
    const view = pane ? paneView(pane) : null;
    if (!pane || !view || !pane.isStack()) return;
    const existing = this.store.keyImages.find((k) => sameImage(k.view.target, view.target));
    if (existing) {
      this.store.keyImages = this.store.keyImages.filter((k) => k !== existing);
    } else {
      const name = `${pane.series?.description || "Series"}, ${this.imageLabel(view.target)}`.slice(0, LIMITS.keyName);
      this.store.keyImages = [...this.store.keyImages, { id: newId("key"), name, view, createdAt: new Date().toISOString() }];
    }
    this.store.save("keyImages");
    this.store.changed();
  }

  private async editNote(target: ImageReference, annotationId?: string): Promise<void> {
    const note = this.store.notes.find((n) => sameImage(n.target, target) && n.annotationId === annotationId);
    const text = await askText(annotationId ? "Note on the mark" : "Note on the image", note?.text ?? "", { multiline: true, maxLength: LIMITS.noteText });
    if (text === null) return;
    if (text === "") return note ? this.removeNote(note) : undefined;
    const updated: ImageNote = { id: note?.id ?? newId("note"), target, text, updatedAt: new Date().toISOString() };
    if (annotationId) updated.annotationId = annotationId;
    this.store.notes = note ? this.store.notes.map((n) => (n === note ? updated : n)) : [...this.store.notes, updated];
    this.store.save("notes");
    this.store.changed();
  }

  private removeNote(note: ImageNote): void {
    this.store.notes = this.store.notes.filter((n) => n !== note);
    this.store.save("notes");
    this.store.changed();
  }

  private imageLabel(target: ImageReference): string {
    const place = locate(this.studies, target);
    if (!place) return "image";
    const phase = place.series.temporal ? `, phase ${place.phase + 1}` : "";
    return `image ${place.index + 1}${phase}`;
  }

  // Shows the image of a mark (selected) in the active viewport.
  private async goTo(target: ImageReference, markId: string): Promise<void> {
    await this.openView(target, async () => {
      const place = locate(this.studies, target)!;
      const pane = this.viewer.activePane()!;
      if (pane.phase !== place.phase || !pane.isStack()) await pane.show(place.series, "stack", place.phase, place.index);
      else await pane.setIndex(place.index);
      return true;
    });
    marks.selection.setAnnotationSelected(markId, true);
    this.layer.render();
  }

  private async openView(target: ImageReference, show: () => Promise<boolean>): Promise<void> {
    const place = locate(this.studies, target);
    if (!place) return toast("That image is no longer in the library.", "error");
    if (this.viewer.activePane()?.series?.id !== place.series.id) await this.viewer.open(place.study, place.series);
    await show();
  }

  private toggle(panel: HTMLElement): void {
    panel.hidden = !panel.hidden;
    this.viewer.panesShown().forEach((p) => p.resize());
    this.saveSoon();
  }

  private renderSoon(): void {
    if (this.renderQueued) return;
    this.renderQueued = true;
    requestAnimationFrame(() => {
      this.renderQueued = false;
      const pane = this.viewer.activePane();
      const image = pane && pane.isStack() ? paneTarget(pane) : null;
      this.panel.render(this.viewer.currentStudy()?.id ?? null, pane?.series?.uid ?? null, image);
    });
  }

  private navigation(): Navigation {
    const panes = this.viewer.panesShown();
    const mpr = panes.length === 3;
    const active = this.viewer.activePane();
    return {
      screen: this.screen,
      slots: [panes[0] ? paneView(panes[0]) : null, !mpr && panes[1] ? paneView(panes[1]) : null],
      active: mpr || !active ? 0 : Math.max(0, panes.indexOf(active)),
      split: panes.length === 2,
      sidebar: !this.sidebar.hidden,
      inspector: !this.panel.root.hidden,
    };
  }

  // The screen state, and the view of each series shown, once the user pauses.
  private saveSoon(): void {
    if (this.restoring || this.applying) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => this.saveViews(), 400);
  }

  private saveViews(): void {
    const nav = this.navigation();
    if (JSON.stringify(nav) !== JSON.stringify(this.store.navigation)) {
      this.store.navigation = nav;
      this.store.save("navigation");
    }
    let seriesChanged = false;
    for (const pane of this.viewer.panesShown()) {
      const view = pane.series && pane.isStack() ? paneView(pane) : null;
      if (!view || JSON.stringify(this.store.seriesViews[pane.series!.id]) === JSON.stringify(view)) continue;
      this.store.seriesViews = { ...this.store.seriesViews, [pane.series!.id]: view };
      seriesChanged = true;
    }
    if (seriesChanged) this.store.save("seriesViews");
    const study = this.viewer.currentStudy();
    if (study && nav.screen === "viewer" && JSON.stringify(this.store.studyViews[study.id]) !== JSON.stringify(nav)) {
      this.store.studyViews = { ...this.store.studyViews, [study.id]: nav };
      this.store.save("studyViews");
    }
  }

  // Whether every save asked so far has ended (for the window's own test start).
  settled(): Promise<void> {
    return this.store.settled();
  }
}

