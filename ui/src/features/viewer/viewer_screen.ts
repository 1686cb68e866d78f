// The viewer: the study's series with thumbnails on the left, the toolbar, one or two
// viewports with their overlays, phases and MPR, and the tags of the current image.
import { invoke, schemeUrl } from "../../backend";
import { instanceOf } from "../../imaging/cornerstone_loader";
import type { SeriesSummary, StudySummary, TagRow } from "../../imaging/types";
import { button, el, errorText } from "../../lib/dom";
import { saysWhyItFails } from "../../lib/thumb_failure";
import { utilities as toolUtilities } from "@cornerstonejs/tools";
import type { Types } from "@cornerstonejs/core";
import { formatPersonName, plural } from "../../lib/format";
import { type Current, Turns } from "../../lib/turns";
import { type ImagePlace, locate } from "../../services/image_place";
import type { LabelOverlay, SurfaceView } from "../../services/label_display";
import { StudyAliases, summarizeView, type ViewReport, type ViewSummary } from "../../services/view_summary";
import { ANNOTATION_TITLES, type Capture, type ImageLayer, type Layout, type PaneShown, type Picture, type ShownViews, type StackPosition, type ViewerService, type ViewerShown } from "../../services/viewer_service";
import type { WorkspaceService } from "../../services/workspace_service";
import { ANNOTATION_TOOLS, type Display, type ImageReference, type SavedView } from "../../services/workspace_records";
import { AnnotationLayer } from "./annotation_layer";
import { renderingEngine } from "./cornerstone_setup";
import { Cine } from "./cine";
import { panePicture } from "./image_export";
import { applyDisplay, capturePlace, imagePoint, paneTarget, paneView, showView } from "./view_state";
import { ScrollLink } from "./scroll_link";
import { CornerstoneSurfaceView } from "./surface_view";
import { type Plane, type PrimaryTool, type ViewPlace, ViewportPane } from "./viewport_pane";
import { releaseUnheldVolumes } from "./volume_holders";
import { CT_PRESETS } from "./window_presets";

const ANNOTATION_KEYS: Partial<Record<string, string>> = { Length: "L", Angle: "A", EllipticalROI: "E", Probe: "O", NumberedPoint: "N" };
// A UID may break after each of its dots, and nowhere else.
function breakableAtDots(uid: string): (string | HTMLElement)[] {
  return uid.split(/(?<=\.)/).flatMap((part, i) => (i === 0 ? [part] : [el("wbr"), part]));
}

const WHOLE_HINT = "Double-click a view (F) to give it the whole viewer, and again to go back";

export class ViewerScreen implements ViewerService {
  readonly marks: AnnotationLayer;
  private study: StudySummary | null = null;
  private readonly seriesList: HTMLDivElement;
  private readonly grid: HTMLDivElement;
  private readonly tagsPanel: HTMLElement;
  private readonly tagsBody: HTMLTableSectionElement;
  private readonly tagsFilter: HTMLInputElement;
  private readonly phaseSelect: HTMLSelectElement;
  private readonly presetSelect: HTMLSelectElement;
  private readonly toolButtons = new Map<PrimaryTool, HTMLButtonElement>();
  private readonly planeButtons = new Map<Plane | "mpr", HTMLButtonElement>();
  private readonly layoutButtons = new Map<number, HTMLButtonElement>();
  private readonly link = new ScrollLink(() => this.paneList);
  private readonly linkButton: HTMLButtonElement;
  private readonly empty: HTMLDivElement;
  private readonly toolbarRow: HTMLElement;
  private readonly body: HTMLElement;
  private paneList: ViewportPane[] = [];
  // Each change of what the panes are (a study or series opened, the layout, a plane)
  // takes a turn. One overtaken by a later change while it waits goes no further, so that
  // it never acts on the panes of the next (a layout's loop showing a series on a plane
  // of MPR pressed meanwhile): the last change asked for is what stays.
  private readonly turns = new Turns();
  // How the panes are laid out; MPR is a mode of its own, set where its planes open.
  private layout: Layout = "one";
  // The study last told to the study listeners.
  private studyTold: string | null = null;
  // The pane given the whole viewer, the others hidden meanwhile.
  private whole: ViewportPane | null = null;
  private activeAt = 0;
  private tool_: PrimaryTool = "WindowLevel";
  private readonly sidePanel: HTMLElement;
  private readonly viewListeners = new Set<() => void>();
  private readonly studyListeners = new Set<() => void>();
  private readonly imageLayers = new Map<string, ImageLayer>();
  private readonly cine: Cine;
  private known: StudySummary[] = [];
  private tagRows: TagRow[] = [];
  private tagsFor = "";
  readonly aliases = new StudyAliases();
  private reportSource: () => ViewReport | null = () => null;
  private labels: LabelOverlay | null = null;
  // The stack's zoom, pan, rotation and flips when it left for a volume plane.
  private stackLeft: { series: string; phase: number; presentation: Types.ViewPresentation | undefined } | null = null;

  constructor(private readonly root: HTMLElement, workspace: WorkspaceService) {
    this.marks = new AnnotationLayer(workspace.annotations, () => toolUtilities.triggerAnnotationRenderForViewportIds(this.paneList.map((p) => p.id)));
    this.seriesList = el("div", { className: "series-list", attrs: { "aria-label": "Series" } });
    this.grid = el("div", { className: "viewport-grid layout-1" });
    this.empty = el("div", { className: "viewer-empty", text: "Open a study from the library to view it." });
    this.phaseSelect = el("select", { attrs: { "aria-label": "Phase" } });
    this.phaseSelect.addEventListener("change", () => void this.showPhase(Number(this.phaseSelect.value)));
    this.presetSelect = el("select", { attrs: { "aria-label": "Window preset" } });
    this.presetSelect.append(el("option", { text: "Window preset", attrs: { value: "" } }));
    for (const preset of CT_PRESETS) this.presetSelect.append(el("option", { text: `${preset.name} (${preset.key})`, attrs: { value: preset.key } }));
    this.presetSelect.addEventListener("change", () => this.applyPreset(this.presetSelect.value));
    this.tagsFilter = el("input", { attrs: { type: "search", placeholder: "Filter tags", "aria-label": "Filter tags" } });
    this.tagsFilter.addEventListener("input", () => this.renderTags());
    this.tagsBody = el("tbody");
    this.tagsPanel = el("aside", { className: "tags-panel", attrs: { hidden: "", "aria-label": "DICOM tags" } },
      el("div", { className: "panel-head" }, el("strong", { text: "DICOM tags" }), this.tagsFilter),
      el("div", { className: "tags-scroll" }, el("table", { className: "tags" },
        el("thead", {}, el("tr", {}, el("th", { text: "Tag" }), el("th", { text: "Name" }), el("th", { text: "VR" }), el("th", { text: "Value" }))),
        this.tagsBody)));
    this.cine = new Cine(async () => {
      const pane = this.activePane();
      if (!pane?.series) return false;
      if (pane.series.temporal && pane.isStack()) await this.stepPhase(1);
      else await pane.setIndex(pane.index() + 1 < pane.count() ? pane.index() + 1 : 0);
      return true;
    });
    this.linkButton = button("Link", () => {
      this.link.toggle(this.activePane());
      this.syncControls();
    }, "tool");
    this.toolbarRow = this.toolbar();
    this.body = el("div", { className: "viewer-body" }, this.grid, this.empty, this.tagsPanel);
    this.sidePanel = el("aside", { className: "side-panel" }, el("div", { className: "panel-head" }, el("strong", { text: "Series" })), this.seriesList);
    root.append(this.sidePanel, el("div", { className: "viewer-main" }, this.toolbarRow, this.body));
  }

  private toolbar(): HTMLElement {
    const tool = (name: PrimaryTool, label: string, key: string) => {
      const b = button(label, () => this.setTool(name), "tool", key ? `${label} by dragging (${key})` : label);
      this.toolButtons.set(name, b);
      return b;
    };
    const plane = (name: Plane | "mpr", label: string, title: string) => {
      const b = button(label, () => void this.setPlane(name), "tool", title);
      this.planeButtons.set(name, b);
      return b;
    };
    const layout = (count: number, label: string, title: string) => {
      const b = button(label, () => void this.setLayout(count), "tool", title);
      this.layoutButtons.set(count, b);
      return b;
    };
    return el("div", { className: "toolbar", attrs: { role: "toolbar" } },
      el("div", { className: "group" }, tool("WindowLevel", "Window", "W"), tool("Pan", "Pan", "P"), tool("Zoom", "Zoom", "Z"), tool("PlanarRotate", "Rotate", "R")),
      el("div", { className: "group marks-tools" }, ...ANNOTATION_TOOLS.map((name) => tool(name, ANNOTATION_TITLES[name], ANNOTATION_KEYS[name] ?? ""))),
      el("div", { className: "group" }, this.presetSelect),
      el("div", { className: "group" },
        button("⟲ 90°", () => this.rotate(-90), "tool", "Rotate left ([)"),
        button("⟳ 90°", () => this.rotate(90), "tool", "Rotate right (])"),
        button("Flip H", () => this.flip(true), "tool", "Flip horizontally (H)"),
        button("Flip V", () => this.flip(false), "tool", "Flip vertically (V)"),
        button("Invert", () => this.invert(), "tool", "Invert (I)"),
        button("Reset", () => this.reset(), "tool", "Reset the view (Esc)")),
      el("div", { className: "group" },
        plane("stack", "Stack", "The acquired images (S)"),
        plane("axial", "Axial", "Axial plane of the volume"),
        plane("coronal", "Coronal", "Coronal plane of the volume"),
        plane("sagittal", "Sagittal", "Sagittal plane of the volume"),
        plane("mpr", "MPR", `Axial, coronal and sagittal side by side (M). ${WHOLE_HINT}`)),
      el("div", { className: "group" }, layout(1, "1 view", "One viewport (Shift+1)"), layout(2, "2 views", `Two viewports side by side (Shift+2). ${WHOLE_HINT}`), this.linkButton),
      el("div", { className: "group" }, el("label", { className: "phase-label", text: "Phase " }, this.phaseSelect)),
      this.cine.controls,
      el("div", { className: "group right" }, button("Tags", () => this.toggleTags(), "tool", "Show the DICOM tags of the current image (T)")));
  }

  // Room for the controls of other panels: a toolbar group after the window presets
  // (where the first row has room), one at the toolbar's end, and panels to the right
  // of the viewports.
  addToolbarGroup(group: HTMLElement): void {
    this.presetSelect.parentElement!.after(group);
  }

  addToolbarEnd(group: HTMLElement): void {
    this.toolbarRow.append(group);
  }

  addPanel(panel: HTMLElement): void {
    this.body.append(panel);
  }

  showLabels(overlay: LabelOverlay | null): void {
    this.labels = overlay;
    for (const pane of this.paneList) pane.setLabels(overlay);
  }

  redrawLabels(): void {
    for (const pane of this.paneList) pane.paintLabels();
  }

  surfaceView(element: HTMLDivElement): SurfaceView {
    return new CornerstoneSurfaceView(renderingEngine(), element);
  }

  // The one change event of the shown value; the study's listeners hear it when the
  // study is another.
  private viewChanged(): void {
    const study = this.study?.id ?? null;
    if (study !== this.studyTold) {
      this.studyTold = study;
      for (const listener of this.studyListeners) listener();
    }
    for (const listener of this.viewListeners) listener();
  }

  shown(): ViewerShown {
    return {
      study: this.study,
      layout: this.layout,
      panes: this.paneList.map((p) => ({ series: p.series, plane: p.plane, phase: p.phase, image: paneTarget(p) })),
      active: this.activeAt,
    };
  }

  setImageLayer(name: string, layer: ImageLayer | null): void {
    if (layer) this.imageLayers.set(name, layer);
    else this.imageLayers.delete(name);
    for (const pane of this.paneList) pane.redrawLayers();
  }

  onViewChanged(listener: () => void): () => void {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  }

  onStudyChanged(listener: () => void): () => void {
    this.studyListeners.add(listener);
    return () => this.studyListeners.delete(listener);
  }

  currentStudy(): StudySummary | null {
    return this.study;
  }

  focus(): void {
    const pane = this.activePane();
    if (pane) pane.root.focus({ preventScroll: true });
    else (document.activeElement as HTMLElement | null)?.blur();
  }

  focused(): boolean {
    return this.grid.contains(document.activeElement);
  }

  private activePane(): ViewportPane | undefined {
    return this.paneList[this.activeAt];
  }

  private pane(index = this.activeAt): ViewportPane | undefined {
    return this.paneList[index];
  }

  panes(): PaneShown[] {
    return this.shown().panes;
  }

  activeIndex(): number {
    return this.activeAt;
  }

  active(): PaneShown | undefined {
    return this.panes()[this.activeAt];
  }

  async goTo(place: ImagePlace): Promise<void> {
    const pane = this.activePane();
    if (!pane) return;
    if (pane.phase !== place.phase || !pane.isStack()) await pane.show(place.series, "stack", place.phase, place.index);
    else await pane.setIndex(place.index);
  }

  async scrollBy(delta: number): Promise<void> {
    await this.activePane()?.scrollBy(delta);
  }

  async goToIndex(index: number): Promise<void> {
    await this.activePane()?.setIndex(index);
  }

  async first(): Promise<void> {
    await this.activePane()?.setIndex(0);
  }

  async last(): Promise<void> {
    const pane = this.activePane();
    await pane?.setIndex(pane.count() - 1);
  }

  rotate(degrees: number): void {
    this.activePane()?.rotate(degrees);
  }

  flip(horizontal: boolean): void {
    this.activePane()?.flip(horizontal);
  }

  invert(): void {
    this.activePane()?.invert();
  }

  reset(): void {
    this.activePane()?.reset();
  }

  zoomBy(factor: number): void {
    this.activePane()?.zoomBy(factor);
  }

  refit(): void {
    this.paneList.forEach((p) => p.resize());
  }

  fit(): void {
    this.activePane()?.refit();
  }

  detailsShown(): boolean {
    return !this.tagsPanel.hidden;
  }

  showDetails(shown: boolean): void {
    if (this.detailsShown() !== shown) this.toggleTags();
  }

  seriesListShown(): boolean {
    return !this.sidePanel.hidden;
  }

  showSeriesList(shown: boolean): void {
    this.sidePanel.hidden = !shown;
  }

  captureView(index?: number): SavedView | null {
    const pane = this.pane(index);
    return pane ? paneView(pane) : null;
  }

  shownImage(index?: number): ImageReference | null {
    const pane = this.pane(index);
    return pane && pane.isStack() ? paneTarget(pane) : null;
  }

  async applyView(view: SavedView, studies: StudySummary[], index?: number): Promise<boolean> {
    const pane = this.pane(index);
    return pane ? showView(pane, studies, view) : false;
  }

  showValue(value: ShownViews, studies: StudySummary[]): Promise<boolean> {
    return this.showValueNow(value, studies, this.turns.next());
  }

  private async showValueNow(value: ShownViews, studies: StudySummary[], current: Current): Promise<boolean> {
    const first = value.views[0] ? locate(studies, value.views[0].target) : null;
    if (!first) return false;
    // The series list is of the active view's study from the start.
    const active = value.layout === "two" && value.views[1] ? locate(studies, value.views[Math.min(value.active, 1)].target) : null;
    this.showStudy((active ?? first).study);
    if (value.layout === "mpr" && !first.series.volumeReason) {
      // The planes open through the axial plane's image at once, then take each its own
      // display.
      const display = value.views[0].display;
      const at: ViewPlace = { point: imagePoint(first.series, value.views[0].target), window: display && { center: display.center, width: display.width }, invert: display?.invert };
      await this.openPlanes(first.series, first.phase, at, current);
      if (!current()) return true;
      value.views.slice(0, 3).forEach((view, i) => { if (view.display) this.applyDisplay(view.display, i); });
    } else {
      const views = value.views.slice(0, value.layout === "two" ? 2 : 1);
      this.makePanes(0);
      this.makePanes(views.length);
      await Promise.all(views.map((view, i) => showView(this.paneList[i], studies, view)));
      if (!current()) return true;
    }
    this.setActive(Math.min(value.active, this.paneList.length - 1));
    return true;
  }

  applyDisplay(display: Display, index?: number): void {
    const pane = this.pane(index);
    if (!pane) return;
    applyDisplay(pane, display);
    pane.viewport()?.render();
  }

  capturePicture(): Promise<Picture> {
    return panePicture(this.activePane());
  }

  async capture(): Promise<Capture> {
    const pane = this.activePane();
    const picture = await panePicture(pane);
    const view = paneView(pane!);
    if (!view) throw new Error("Open an image to capture it.");
    return { picture, view, place: pane!.isStack() ? capturePlace(pane!) : null };
  }

  position(index?: number): StackPosition | null {
    const pane = this.pane(index);
    return pane?.series && pane.viewport() ? { index: pane.index(), count: pane.count() } : null;
  }

  tool(): PrimaryTool {
    return this.tool_;
  }

  snapshot(): () => Promise<void> {
    const study = this.study;
    const mpr = this.layout === "mpr";
    const views = this.paneList.map((p) => ({ view: p.isStack() ? paneView(p) : null, series: p.series, plane: p.plane, phase: p.phase, index: p.index() }));
    const active = this.activeAt;
    const tool = this.tool_;
    const playing = this.cine.playing();
    const sidebar = this.seriesListShown();
    const details = this.detailsShown();
    return async () => {
      const current = this.turns.next();
      this.cine.pause();
      this.setTool(tool);
      this.showSeriesList(sidebar);
      this.showDetails(details);
      if (!study) return this.close();
      if (this.study?.id !== study.id) {
        this.study = study;
        this.renderSeriesList();
        this.viewChanged();
      }
      this.empty.hidden = true;
      if (mpr && views[0].series) {
        this.activeAt = 0;
        await this.openPlanes(views[0].series, views[0].phase, undefined, current);
      } else {
        if (this.paneList.length !== views.length) {
          this.makePanes(0);
          this.makePanes(views.length);
        }
        await Promise.all(views.map(async (shown, i) => {
          const pane = this.paneList[i];
          if (shown.view) await showView(pane, this.known.length > 0 ? this.known : [study], shown.view);
          else if (shown.series) await pane.show(shown.series, shown.plane, shown.phase, shown.index);
        }));
      }
      if (!current()) return;
      this.setActive(Math.min(active, this.paneList.length - 1));
      if (playing) this.cine.play();
    };
  }

  play(): void {
    this.cine.play();
  }

  pause(): void {
    this.cine.pause();
  }

  playing(): boolean {
    return this.cine.playing();
  }

  rate(): number {
    return this.cine.rate();
  }

  onPlaybackChanged(listener: () => void): () => void {
    return this.cine.onChange(listener);
  }

  private close(): void {
    this.paneList.forEach((p) => p.destroy());
    this.paneList = [];
    this.layout = "one";
    releaseUnheldVolumes();
    this.study = null;
    this.seriesList.replaceChildren();
    this.empty.hidden = false;
    this.viewChanged();
  }


  viewSummary(screen: string): ViewSummary {
    const pane = this.activePane();
    const series = pane?.series;
    return summarizeView({
      screen,
      studies: this.known.length > 0 ? this.known : this.study ? [this.study] : [],
      aliases: this.aliases,
      panes: this.paneList.length,
      activeIndex: this.activeAt,
      tool: this.tool_,
      shown: pane && series && pane.viewport() ? { series, phase: pane.phase, index: pane.index(), count: pane.count(), window: pane.windowRange() } : null,
      playing: this.cine.playing(),
      report: this.reportSource(),
    });
  }

  describeReport(source: () => ViewReport | null): void {
    this.reportSource = source;
  }

  // Opens `series` of `study` in the active viewport, at `view` when one is saved, in MPR
  // where `layout` asks it.
  open(study: StudySummary, series: SeriesSummary, view?: SavedView, layout?: Layout): Promise<void> {
    return this.openNow(study, series, view, layout, this.turns.next());
  }

  private async openNow(study: StudySummary, series: SeriesSummary, view: SavedView | undefined, layout: Layout | undefined,
      current: Current): Promise<void> {
    this.showStudy(study);
    if (this.paneList.length === 0) this.makePanes(1);
    // MPR follows the new series: all three planes from its volume, or the stack where it
    // forms none; no plane of the old series stays beside it.
    const planes = layout === "mpr" && !series.volumeReason;
    // The series the active stack shows already stays where the reader is in it, in its
    // display (its saved view may be another view's of it).
    if (!this.showsPlanes() && !planes && this.activePane()?.series?.id === series.id) return this.syncControls();
    if (this.showsPlanes()) {
      // The series shown already stays where the reader is in it.
      if (this.paneList.every((p) => p.series?.id === series.id)) return this.syncControls();
      if (series.volumeReason || (planes && view)) {
        this.closePlanes();
        if (!(view && (await showView(this.activePane()!, [study], view)))) await this.activePane()!.show(series, "stack", 0);
        if (!current()) return;
        if (planes) return this.setPlaneNow("mpr", current);
      } else await this.openPlanes(series, 0, undefined, current);
      this.syncControls();
      return;
    }
    const pane = this.activePane()!;
    // A volume plane stays when the new series forms a volume too.
    // Shown at the saved view in one go, so that it is drawn once.
    if (!(view && (await showView(pane, [study], view)))) await pane.show(series, series.volumeReason ? "stack" : pane.plane, 0);
    if (!current()) return;
    // MPR opens through the image shown, in its window and inversion.
    if (planes) return this.setPlaneNow("mpr", current);
    this.syncControls();
  }

  // The viewer is of `study` from now: its series listed, its listeners told.
  private showStudy(study: StudySummary): void {
    if (this.study?.id !== study.id) {
      this.study = study;
      this.aliases.number(study.id);
      this.renderSeriesList();
      this.viewChanged();
    }
    this.empty.hidden = true;
  }

  // Keeps the viewer's study in step with the library (a removed study closes).
  studiesChanged(studies: StudySummary[]): void {
    this.known = studies;
    if (!this.study) return;
    const again = studies.find((s) => s.id === this.study!.id);
    if (!again) {
      this.cine.pause();
      this.close();
      return;
    }
    this.study = again;
    this.renderSeriesList();
  }

  private makePanes(count: number): void {
    const engine = renderingEngine();
    this.whole = null;
    this.paneList.forEach((p) => p.root.classList.remove("whole"));
    while (this.paneList.length < count) {
      const pane = new ViewportPane(engine, this.imageLayers);
      const index = this.paneList.length;
      pane.root.addEventListener("pointerdown", () => {
        this.setActive(index);
        pane.root.focus({ preventScroll: true });
      }, true);
      // A mark tool's clicks draw; with a drag tool a double click enlarges.
      pane.root.addEventListener("dblclick", () => {
        if (!(ANNOTATION_TOOLS as readonly string[]).includes(this.tool_)) this.toggleWhole(pane);
      });
      pane.onImageChange = () => {
        if (index === this.activeAt) void this.updateTags();
        for (const other of this.paneList) if (other !== pane) other.drawLines();
        this.link.moved(pane);
        this.viewChanged();
      };
      pane.onWindowChange = () => {
        if (index === this.activeAt) this.syncPreset();
      };
      pane.setDragTool(this.tool_);
      pane.setLabels(this.labels);
      this.paneList.push(pane);
      this.grid.append(pane.root);
    }
    while (this.paneList.length > count) this.paneList.pop()!.destroy();
    for (const pane of this.paneList) pane.lines.set([]);
    this.grid.className = "viewport-grid layout-" + count;
    this.layout = count === 2 ? "two" : "one";
    if (this.activeAt >= count) this.activeAt = 0;
    this.setActive(this.activeAt);
  }

  setActive(index: number): void {
    this.activeAt = index;
    this.paneList.forEach((p, i) => p.root.classList.toggle("active", i === index));
    this.followActiveStudy();
    this.syncControls();
    void this.updateTags();
  }

  // The series list is of the active viewport's study: in compare each viewport may show
  // another study, and the one left when a viewport goes is the one to list.
  private followActiveStudy(): void {
    const series = this.activePane()?.series;
    if (!series || this.study?.series.some((s) => s.id === series.id)) return;
    const study = this.known.find((s) => s.series.some((t) => t.id === series.id));
    if (!study) return;
    this.study = study;
    this.renderSeriesList();
    this.viewChanged();
  }

  private renderSeriesList(): void {
    this.seriesList.replaceChildren();
    const study = this.study;
    if (!study) return;
    this.seriesList.append(el("div", { className: "study-line" },
      el("strong", { text: formatPersonName(study.patientName) || "Anonymous" }),
      el("span", { text: study.description || "Untitled study" })));
    for (const series of study.series) {
      const image = el("img", { attrs: { alt: "", width: "72", height: "72" } });
      image.src = schemeUrl("/thumb", { series: series.id });
      saysWhyItFails(image, series.id);
      const facts = [series.modality, plural(series.frameCount, "image")];
      if (series.temporal) facts.push(plural(series.temporal.phases, "phase"));
      const item = el("button", { className: "series-item", attrs: { type: "button", "data-series": series.id } }, image,
        el("span", { className: "series-text" }, el("strong", { text: series.description || "Series" }), el("span", { className: "meta", text: facts.join(" · ") })));
      item.addEventListener("click", () => void this.open(study, series));
      this.seriesList.append(item);
    }
    this.syncControls();
  }

  private syncControls(): void {
    const pane = this.activePane();
    for (const [name, b] of this.toolButtons) b.classList.toggle("on", name === this.tool_);
    const mpr = this.layout === "mpr";
    for (const [name, b] of this.planeButtons) {
      b.classList.toggle("on", mpr ? name === "mpr" : name === pane?.plane);
      const reason = pane?.series?.volumeReason;
      if (name !== "stack") {
        b.disabled = !pane?.series || Boolean(reason);
        b.title = reason ? `No volume: ${reason}` : b.title.replace(/^No volume: .*/, "Volume plane");
      }
    }
    for (const [count, b] of this.layoutButtons) b.classList.toggle("on", !mpr && count === this.paneList.length);
    const linkMode = this.link.mode();
    this.linkButton.disabled = !linkMode;
    this.linkButton.classList.toggle("on", this.link.on());
    this.linkButton.title = linkMode === "index"
      ? "Scroll the views together, image by image (their series share no frame of reference)"
      : "Scroll the views together, each to the image nearest the other's slice";
    this.syncPreset();
    for (const item of this.seriesList.querySelectorAll<HTMLElement>(".series-item")) {
      item.classList.toggle("on", item.dataset.series === pane?.series?.id);
    }
    const temporal = pane?.series?.temporal;
    this.phaseSelect.replaceChildren();
    this.phaseSelect.disabled = !temporal;
    if (temporal) {
      temporal.labels.forEach((label, i) => this.phaseSelect.append(el("option", { text: label || `Phase ${i + 1}`, attrs: { value: String(i) } })));
      this.phaseSelect.value = String(pane!.phase);
    } else {
      this.phaseSelect.append(el("option", { text: "—", attrs: { value: "0" } }));
    }
    this.viewChanged();
  }

  setTool(tool: PrimaryTool): void {
    this.tool_ = tool;
    this.paneList.forEach((p) => p.setDragTool(tool));
    this.syncControls();
  }

  // The preset list names the preset that the active pane's window is, else none.
  private syncPreset(): void {
    const window = this.activePane()?.windowRange();
    const near = (a: number, b: number) => Math.abs(a - b) < 0.5;
    const preset = window && CT_PRESETS.find((p) => near(p.center, window.center) && near(p.width, window.width));
    this.presetSelect.value = preset?.key ?? "";
  }

  applyPreset(key: string): void {
    const preset = CT_PRESETS.find((p) => p.key === key);
    if (preset) this.setWindow(preset.center, preset.width);
  }

  setWindow(center: number, width: number): void {
    this.activePane()?.setWindow(center, width);
  }

  async showPhase(phase: number): Promise<void> {
    const pane = this.activePane();
    if (!pane?.series?.temporal) return;
    const count = pane.series.temporal.phases;
    const next = ((phase % count) + count) % count;
    // The same slice of the next phase.
    await pane.show(pane.series, pane.plane, next, pane.index());
    this.syncControls();
  }

  stepPhase(delta: number): Promise<void> {
    const pane = this.activePane();
    return this.showPhase((pane?.phase ?? 0) + delta);
  }

  setLayout(count: number): Promise<void> {
    return this.setLayoutNow(count, this.turns.next());
  }

  private async setLayoutNow(count: number, current: Current): Promise<void> {
    // MPR goes back to the stack where the reader is in it, and one view keeps the view
    // that is active.
    if (this.layout === "mpr") await this.setPlaneNow("stack", current);
    else if (count < this.paneList.length && this.activeAt >= count) await this.keepActiveFirst();
    if (!current()) return;
    const series = this.activePane()?.series;
    this.makePanes(count);
    for (const pane of this.paneList) {
      if (!pane.series) {
        const pick = pane === this.paneList[0] ? series : this.nextSeries(series) ?? series;
        if (pick) await pane.show(pick, "stack", 0);
        if (!current()) return;
      }
    }
    this.paneList.forEach((p) => p.refit());
    this.syncControls();
  }

  // The active view's series, image and display shown in the first view, made active.
  private async keepActiveFirst(): Promise<void> {
    const view = paneView(this.activePane()!);
    if (view) await showView(this.paneList[0], this.known.length > 0 ? this.known : this.study ? [this.study] : [], view);
    this.setActive(0);
  }

  // Gives `pane` the whole viewer, or gives the others back their room; every pane fits
  // its picture to its new room.
  toggleWhole(pane = this.activePane()): void {
    if (!pane || this.paneList.length < 2) return;
    this.whole = this.whole === pane ? null : pane;
    this.grid.classList.toggle("whole", this.whole !== null);
    this.paneList.forEach((p) => p.root.classList.toggle("whole", p === this.whole));
    this.paneList.forEach((p) => p.refit());
  }

  private nextSeries(series: SeriesSummary | null | undefined): SeriesSummary | undefined {
    const all = this.study?.series ?? [];
    if (!series) return all[0];
    const index = all.findIndex((s) => s.id === series.id);
    return all[index + 1] ?? all[index];
  }

  // Another plane (or the three) opens where the reader is: through the image point at
  // the middle of the picture (in the image, where a pan took the middle off it), in the
  // window shown, inverted or not as shown; the stack comes back at the image nearest the
  // axial plane's slice.
  setPlane(plane: Plane | "mpr"): Promise<void> {
    return this.setPlaneNow(plane, this.turns.next());
  }

  private async setPlaneNow(plane: Plane | "mpr", current: Current): Promise<void> {
    const pane = this.activePane();
    const series = pane?.series;
    if (!series) return;
    const phase = pane.phase;
    const at: ViewPlace = { point: (this.paneList.find((p) => p.plane === "axial") ?? pane).imageCentre(), window: pane.windowRange(), invert: pane.inverted() };
    // The stack's zoom and pan are kept while it is away, and come back with it.
    if (pane.isStack()) this.stackLeft = { series: series.id, phase, presentation: pane.presentation() };
    else if (plane === "stack" && this.stackLeft?.series === series.id && this.stackLeft.phase === phase) at.presentation = this.stackLeft.presentation;
    if (plane === "mpr") await this.openPlanes(series, phase, at, current);
    else {
      if (this.layout === "mpr") this.closePlanes();
      await this.activePane()!.show(series, plane, phase, undefined, at);
    }
    if (current()) this.syncControls();
  }

  // Whether the viewer shows MPR's three planes.
  private showsPlanes(): boolean {
    return this.layout === "mpr";
  }

  // MPR of `series`: its axial, coronal and sagittal planes, each with the others'
  // reference lines, where `at` is (else at the volume's middle, in its opening window).
  private async openPlanes(series: SeriesSummary, phase: number, at: ViewPlace | undefined, current: Current): Promise<void> {
    this.makePanes(0);
    this.makePanes(3);
    this.grid.className = "viewport-grid layout-3";
    this.layout = "mpr";
    const planes: Plane[] = ["axial", "coronal", "sagittal"];
    await Promise.all(this.paneList.map((p, i) => p.show(series, planes[i], phase, undefined, at)));
    if (!current()) return;
    for (const p of this.paneList) {
      p.lines.set(this.paneList.filter((other) => other !== p).map((other) => other.cutting));
      p.drawLines();
    }
  }

  // MPR closes: its three panes go and one empty pane is left for what follows. Their
  // volume is let go once a stack is shown (unless another view holds it), not here: a
  // single plane of it may follow.
  private closePlanes(): void {
    this.makePanes(0);
    this.makePanes(1);
  }

  toggleTags(): void {
    this.tagsPanel.hidden = !this.tagsPanel.hidden;
    void this.updateTags();
  }

  private async updateTags(): Promise<void> {
    if (this.tagsPanel.hidden) return;
    const pane = this.activePane();
    // A volume plane has no image of its own: its series' first image stands for it.
    const imageId = pane?.currentImageId();
    const instance = imageId ? instanceOf(imageId) : pane?.series?.instances[0];
    if (!instance) {
      this.tagRows = [];
      this.renderTags();
      return;
    }
    if (this.tagsFor === instance.sopUID) return;
    this.tagsFor = instance.sopUID;
    try {
      this.tagRows = await invoke("instance_tags", { sopUid: instance.sopUID });
    } catch (error) {
      this.tagRows = [{ tag: "", name: errorText(error), vr: "", value: "" }];
    }
    this.renderTags();
  }

  private renderTags(): void {
    const filter = this.tagsFilter.value.trim().toLowerCase();
    this.tagsBody.replaceChildren();
    for (const row of this.tagRows) {
      if (filter && !`${row.tag} ${row.name} ${row.value}`.toLowerCase().includes(filter)) continue;
      this.tagsBody.append(el("tr", {}, el("td", { className: "mono", text: row.tag }), el("td", { text: row.name }), el("td", { className: "mono", text: row.vr }),
        el("td", {}, ...(row.vr === "UI" ? breakableAtDots(row.value) : [row.value]))));
    }
  }
}
