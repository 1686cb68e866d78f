// The user's work in the viewer, kept in the workspace: marks (through the annotation
// layer), key images, notes, the view of each series and the navigation state, saved
// as they change and brought back when the program starts again.
import { listen } from "../../backend";
import type { SeriesSummary, StudySummary } from "../../imaging/types";
import { button, el, errorText, toast } from "../../lib/dom";
import { foldsWith, panelOpened } from "../../lib/panel_row";
import { askText } from "../../lib/text_dialog";
import { locate } from "../../services/image_place";
import type { Layout, ViewerService } from "../../services/viewer_service";
import type { LibraryService } from "../../services/library_service";
import type { WorkspaceService } from "../../services/workspace_service";
import { type ImageNote, type ImageReference, LIMITS, type Navigation, newId, sameImage, type SavedView } from "../../services/workspace_records";
import type { Screen } from "../feature";
import { planeKeys, savedValue, seriesLayout, seriesView } from "./saved_value";
import { WorkPanel } from "./work_panel";

export class WorkspaceUi {
  readonly panel: WorkPanel;
  readonly toolbarGroup: HTMLElement;
  private studies: StudySummary[] = [];
  private screen: "library" | "viewer" = "library";
  private restoring = true;
  private saveTimer = 0;
  private renderQueued = false;
  // Counts the series the user opened; a start's restore gives way to the user.
  private userOpened = 0;
  private started: Promise<void> = Promise.resolve();
  // The library's openings, one after the other; a study's saved layout being applied.
  private opening: Promise<void> = Promise.resolve();
  private applying = false;
  // The layout and each view's series last kept with their mode.
  private modeKept = "";

  // `viewerRoot`: the viewer's screen, where a drag, the wheel or a key may change a view.
  constructor(private readonly viewer: ViewerService, private readonly store: WorkspaceService,
      private readonly library: LibraryService, viewerRoot: HTMLElement, private readonly showScreen: (screen: Screen) => void) {
    viewer.marks.onChange(() => this.renderSoon());
    this.panel = new WorkPanel(store, viewer.marks, {
      goToMark: (mark) => void this.goTo(mark.target, mark.id),
      openKeyImage: (key) => void this.openView(key.view.target, () => this.viewer.applyView(key.view, this.studies)),
      toggleKeyImage: () => this.toggleKeyImage(),
      editNote: (target, annotationId) => void this.editNote(target, annotationId),
      removeNote: (note) => this.removeNote(note),
      removeKeyImage: (key) => this.store.keyImages.set(this.store.keyImages.get().filter((k) => k.id !== key.id)),
      imageLabel: (target) => this.imageLabel(target),
    });
    this.toolbarGroup = el("div", { className: "group" },
      button("Series", () => this.toggleSeriesList(), "tool panel-toggle", "Show or hide the series list"),
      button("Marks", () => this.toggle(this.panel.root), "tool panel-toggle", "Show or hide the marks, key images and notes"));
    // Shown from the start, the marks are the first to fold for another panel.
    foldsWith(this.panel.root, () => this.toggle(this.panel.root));
    store.subscribe(["annotations", "keyImages", "notes"], () => this.renderSoon());
    viewer.onViewChanged(() => {
      // A new image is told with the frame that draws it: the panel is made in the same
      // task, to be painted with the picture rather than in a frame of its own.
      this.renderSoon(queueMicrotask);
      this.saveSoon();
      this.keepModeNow();
    });
    // A window, zoom or pan set by dragging, the wheel or a key is kept once it rests.
    for (const type of ["pointerup", "wheel", "keyup"]) viewerRoot.addEventListener(type, () => this.saveSoon(), true);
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
    const nav = this.store.navigation.get();
    this.viewer.showSeriesList(nav.sidebar);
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
    // The window loads the page again so when its web process ended under it.
    if (location.hash === "#reloaded") {
      history.replaceState(null, "", location.pathname);
      toast("The view was reloaded after the page stopped.");
    }
  }

  private async restore(nav: Navigation): Promise<void> {
    const value = savedValue(nav, this.store.seriesViews.get(), this.studies);
    const opened = this.userOpened;
    if (!value || this.userOpened !== opened) return;
    this.showScreen("viewer");
    await this.viewer.showValue(value, this.studies);
  }

  // The user opens a series from the library. Another study comes back in the layout and
  // panels it was last seen in (the first viewport showing the series chosen); the study
  // shown just opens the series, and so does the second view of compare when the user
  // made it active. One opening at a time, after a start's restore.
  openFromLibrary(study: StudySummary, series: SeriesSummary): Promise<void> {
    const restoring = this.userOpens();
    const run = async () => {
      await (restoring ?? Promise.resolve());
      // The second view of compare made active is where the user puts the next study,
      // beside the first.
      const shown = this.viewer.shown();
      const beside = shown.layout === "two" && shown.active === 1;
      const nav = shown.study?.id !== study.id && !beside ? this.store.studyViews.get()[study.id] : undefined;
      if (!nav) return this.viewer.open(study, series, this.savedView(series), beside ? undefined : this.savedLayout(series));
      const value = savedValue(nav, this.store.seriesViews.get(), this.studies, series);
      if (!value) return this.viewer.open(study, series, this.savedView(series), this.savedLayout(series));
      this.applying = true;
      try {
        this.viewer.showSeriesList(nav.sidebar);
        this.panel.root.hidden = !nav.inspector;
        await this.viewer.showValue(value, this.studies);
      } finally {
        this.applying = false;
        this.saveSoon();
      }
    };
    this.opening = this.opening.then(run, run);
    return this.opening;
  }

  // The fresh list comes back through studiesChanged, as the library's followers hear it.
  async refreshStudies(): Promise<void> {
    try {
      await this.library.fetch();
    } catch (error) {
      toast(errorText(error), "error");
    }
  }

  // Reads the stored workspace again, after the back end changed it (a scan review's
  // marks, a restore, a removed study's items); the undo steps no longer apply.
  async reload(): Promise<void> {
    await this.store.settled();
    await this.store.load();
    this.viewer.marks.reload();
  }

  studiesChanged(studies: StudySummary[]): void {
    // A removed study takes its items with it in the back end; the page's lists follow,
    // so that the next save does not put them back.
    const kept = new Set(studies.flatMap((s) => s.series.flatMap((series) => series.instances.map((i) => i.studyUID))));
    const removed = this.studies.some((s) => !studies.some((t) => t.id === s.id));
    this.studies = studies;
    if (removed) void this.reload().then(() => this.dropItemsOutside(kept));
    this.viewer.marks.setStudies(studies);
    this.renderSoon();
  }

  // Items a save in flight may have put back after their study went.
  private dropItemsOutside(kept: Set<string>): void {
    const { annotations, keyImages, notes, reports } = this.store;
    this.store.batch(() => {
      const marks = annotations.get().filter((a) => kept.has(a.target.studyUID));
      if (marks.length !== annotations.get().length) annotations.set(marks);
      const keys = keyImages.get().filter((k) => kept.has(k.view.target.studyUID));
      if (keys.length !== keyImages.get().length) keyImages.set(keys);
      const imageNotes = notes.get().filter((n) => kept.has(n.target.studyUID));
      if (imageNotes.length !== notes.get().length) notes.set(imageNotes);
      const studyReports = reports.get().filter((r) => r.studyUID === null || kept.has(r.studyUID));
      if (studyReports.length !== reports.get().length) reports.set(studyReports);
    });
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

  private savedView(series: SeriesSummary): SavedView | undefined {
    return seriesView(this.store.seriesViews.get(), series);
  }

  private savedLayout(series: SeriesSummary): Layout | undefined {
    return seriesLayout(this.store.seriesViews.get(), series);
  }

  undo(): void {
    this.viewer.marks.undo();
  }

  redo(): void {
    this.viewer.marks.redo();
  }

  deleteSelected(): void {
    for (const id of this.viewer.marks.selected()) this.viewer.marks.remove(id);
  }

  toggleKeyImage(): void {
    const pane = this.viewer.active();
    const view = this.viewer.captureView();
    if (!pane || !view || pane.plane !== "stack") return;
    const keyImages = this.store.keyImages.get();
    const existing = keyImages.find((k) => sameImage(k.view.target, view.target));
    if (existing) {
      this.store.keyImages.set(keyImages.filter((k) => k !== existing));
    } else {
      const name = `${pane.series?.description || "Series"}, ${this.imageLabel(view.target)}`.slice(0, LIMITS.keyName);
      this.store.keyImages.set([...keyImages, { id: newId("key"), name, view, createdAt: new Date().toISOString() }]);
    }
  }

  private async editNote(target: ImageReference, annotationId?: string): Promise<void> {
    const notes = this.store.notes.get();
    const note = notes.find((n) => sameImage(n.target, target) && n.annotationId === annotationId);
    const text = await askText(annotationId ? "Note on the mark" : "Note on the image", note?.text ?? "", { multiline: true, maxLength: LIMITS.noteText });
    if (text === null) return;
    if (text === "") return note ? this.removeNote(note) : undefined;
    const updated: ImageNote = { id: note?.id ?? newId("note"), target, text, updatedAt: new Date().toISOString() };
    if (annotationId) updated.annotationId = annotationId;
    this.store.notes.set(note ? notes.map((n) => (n === note ? updated : n)) : [...notes, updated]);
  }

  private removeNote(note: ImageNote): void {
    this.store.notes.set(this.store.notes.get().filter((n) => n !== note));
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
      await this.viewer.goTo(locate(this.studies, target)!);
      return true;
    });
    this.viewer.marks.select(markId);
  }

  private async openView(target: ImageReference, show: () => Promise<boolean>): Promise<void> {
    const place = locate(this.studies, target);
    if (!place) return toast("That image is no longer in the library.", "error");
    if (this.viewer.active()?.series?.id !== place.series.id) await this.viewer.open(place.study, place.series);
    await show();
  }

  private toggle(panel: HTMLElement): void {
    panel.hidden = !panel.hidden;
    if (!panel.hidden) panelOpened(panel, () => this.toggle(panel));
    this.viewer.refit();
    this.saveSoon();
  }

  private toggleSeriesList(): void {
    this.viewer.showSeriesList(!this.viewer.seriesListShown());
    this.viewer.refit();
    this.saveSoon();
  }

  private renderSoon(queue: (run: () => void) => void = requestAnimationFrame): void {
    if (this.renderQueued) return;
    this.renderQueued = true;
    queue(() => {
      this.renderQueued = false;
      const image = this.viewer.shownImage();
      this.panel.render(this.viewer.currentStudy()?.id ?? null, this.viewer.active()?.series?.uid ?? null, image);
    });
  }

  private navigation(): Navigation {
    const shown = this.viewer.shown();
    const { panes } = shown;
    const mpr = shown.layout === "mpr";
    return {
      screen: this.screen,
      slots: [panes[0] ? this.viewer.captureView(0) : null, !mpr && panes[1] ? this.viewer.captureView(1) : null],
      // In MPR, the active plane.
      active: !panes[shown.active] ? 0 : Math.max(0, shown.active),
      split: shown.layout === "two",
      sidebar: this.viewer.seriesListShown(),
      inspector: !this.panel.root.hidden,
    };
  }

  // A series' mode is kept as soon as it is shown in another (MPR or the stack), each view
  // drawn, not at the next pause: the reader may go on to another series before it.
  private keepModeNow(): void {
    const { layout, panes } = this.viewer.shown();
    const shape = layout + "|" + panes.map((p) => p.series?.id ?? "").join(",");
    if (this.restoring || this.applying || shape === this.modeKept) return;
    if (this.saveViews()) this.modeKept = shape;
  }

  // The screen state, and the view of each series shown, once the user pauses.
  private saveSoon(): void {
    if (this.restoring || this.applying) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => {
      this.saveTimer = 0;
      this.saveViews();
    }, 400);
  }

  // Answers whether every view shown was kept (none was still loading).
  private saveViews(): boolean {
    const nav = this.navigation();
    if (JSON.stringify(nav) !== JSON.stringify(this.store.navigation.get())) this.store.navigation.set(nav);
    let seriesViews = this.store.seriesViews.get();
    const put = (key: string, view: SavedView | null) => {
      if (JSON.stringify(seriesViews[key] ?? null) === JSON.stringify(view)) return;
      seriesViews = { ...seriesViews };
      if (view) seriesViews[key] = view;
      else delete seriesViews[key];
    };
    // A stack is kept at its image and display; MPR as MPR, each plane with its own display,
    // the axial plane's image and display as the series' view too. The mode is kept at
    // once; a view still loading in its series' own window has no display yet: a plane is
    // kept without one (never with the stack's, whose turn and zoom are not a plane's),
    // and the series keeps the view saved until it has.
    const shown = this.viewer.shown();
    const mpr = shown.layout === "mpr";
    let whole = true;
    shown.panes.forEach((pane, index) => {
      if (!pane.series || (!mpr && pane.plane !== "stack")) return;
      const view = this.viewer.captureView(index);
      if (!view) return;
      if (!view.display) whole = false;
      const id = pane.series.id;
      if (mpr) {
        put(planeKeys[index](id), view);
        if (index === 0 && view.display) put(id, view);
        return;
      }
      if (view.display) put(id, view);
      for (const key of planeKeys) put(key(id), null);
    });
    if (seriesViews !== this.store.seriesViews.get()) this.store.seriesViews.set(seriesViews);
    const study = this.viewer.currentStudy();
    const studyViews = this.store.studyViews.get();
    if (study && nav.screen === "viewer" && JSON.stringify(studyViews[study.id]) !== JSON.stringify(nav)) {
      this.store.studyViews.set({ ...studyViews, [study.id]: nav });
    }
    return whole;
  }

  // The window closes: what waits for the user to pause is saved now.
  saveNow(): void {
    this.viewer.marks.takePendingEdits();
    if (this.saveTimer !== 0) {
      clearTimeout(this.saveTimer);
      this.saveTimer = 0;
      this.saveViews();
    }
  }

  // Whether every save asked so far has ended (for the window's own test start).
  settled(): Promise<void> {
    return this.store.settled();
  }
}
