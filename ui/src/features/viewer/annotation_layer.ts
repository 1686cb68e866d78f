// Keeps Cornerstone's marks and the workspace's annotation list one: what the user
// draws, moves, relabels or deletes goes into the list and is saved; the saved list
// (at start, after an undo or redo, after the back end changed it) is drawn. Undo and
// redo step through the list's earlier states.
import { eventTarget, imageLoader } from "@cornerstonejs/core";
import { annotation as marks, Enums as ToolEnums } from "@cornerstonejs/tools";
import type { Instance, StudySummary } from "../../imaging/types";
import { frameImageId, parseFrameImageId } from "../../imaging/image_ids";
import { toast } from "../../lib/dom";
import type { MarksService } from "../../services/viewer_service";
import type { Slice } from "../../services/workspace_service";
import type { Annotation, ImageReference } from "../../services/workspace_records";
import { acquiredImageFor, hasArea, isAnnotationTool, lacksImageStats, measuredText, statsOffImage, toRecord, type ToolAnnotation, toToolAnnotation, USER_COLOR } from "./annotation_convert";

const HISTORY = 100;

export class AnnotationLayer implements MarksService {
  private readonly instances = new Map<string, Instance>();
  private readonly undoStack: Annotation[][] = [];
  private readonly redoStack: Annotation[][] = [];
  private readonly pendingEdits = new Map<string, number>();
  private readonly offImage = new Map<string, { shape: string; stats?: Record<string, unknown> }>();
  private applying = false;
  private readonly listeners = new Set<() => void>();

  // `render` draws the marks of the viewports shown again.
  constructor(private readonly annotations: Slice<Annotation[]>, readonly render: () => void) {
    const { ANNOTATION_COMPLETED, ANNOTATION_MODIFIED, ANNOTATION_REMOVED } = ToolEnums.Events;
    eventTarget.addEventListener(ANNOTATION_COMPLETED, (event: Event) => this.fromTool((event as CustomEvent).detail.annotation, true));
    eventTarget.addEventListener(ANNOTATION_MODIFIED, (event: Event) => this.editSoon((event as CustomEvent).detail.annotation));
    eventTarget.addEventListener(ANNOTATION_REMOVED, (event: Event) => this.removedByTool((event as CustomEvent).detail.annotation));
  }

  // The library's images, by which a mark finds its study and series.
  setStudies(studies: StudySummary[]): void {
    this.instances.clear();
    for (const study of studies) for (const series of study.series) for (const instance of series.instances) this.instances.set(instance.sopUID, instance);
    this.draw();
  }

  instance(sopUid: string): Instance | undefined {
    return this.instances.get(sopUid);
  }

  canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private onMarksChanged(): void {
    for (const listener of this.listeners) listener();
  }

  // The back end changed the list (a scan review saved its marks): the steps before
  // no longer apply to it.
  reload(): void {
    this.undoStack.length = 0;
    this.redoStack.length = 0;
    this.draw();
  }

  undo(): void {
    const previous = this.undoStack.pop();
    if (!previous) return;
    this.redoStack.push(this.annotations.get());
    this.setList(previous);
  }

  redo(): void {
    const next = this.redoStack.pop();
    if (!next) return;
    this.undoStack.push(this.annotations.get());
    this.setList(next);
  }

  remove(id: string): void {
    const list = this.annotations.get().filter((a) => a.id !== id);
    if (list.length === this.annotations.get().length) return;
    this.change(list);
  }

  put(record: Annotation): void {
    const list = this.annotations.get();
    this.change(list.some((a) => a.id === record.id) ? list.map((a) => (a.id === record.id ? record : a)) : [...list, record]);
  }

  select(id: string): void {
    marks.selection.setAnnotationSelected(id, true);
    this.render();
  }

  // The marks the user has selected on the images.
  selected(): string[] {
    return marks.selection.getAnnotationsSelected().filter((uid) => this.annotations.get().some((a) => a.id === uid));
  }

  // What the mark measures, as its image shows it (or as its points tell, not shown yet;
  // an ellipse's statistics and a probe's value from its image's values).
  valueText(record: Annotation): string {
    const shown = marks.state.getAnnotation(record.id) as unknown as ToolAnnotation | undefined;
    let stats = shown?.data.cachedStats ? Object.values(shown.data.cachedStats)[0] : undefined;
    if (lacksImageStats(record.tool, stats)) stats = this.measuredOffImage(record);
    const spacingKnown = this.instances.get(record.target.instanceUID)?.spacing.length === 2;
    return measuredText(record, stats, spacingKnown);
  }

  // The figures of a mark that Cornerstone has not measured (its image not shown): worked
  // out once a shape from its image's values, the panel told when they are in.
  private measuredOffImage(record: Annotation): Record<string, unknown> | undefined {
    const shape = JSON.stringify(record.points);
    const known = this.offImage.get(record.id);
    if (known?.shape === shape) return known.stats;
    this.offImage.set(record.id, { shape });
    const instance = this.instances.get(record.target.instanceUID);
    if (!instance || !instance.photometric.startsWith("MONOCHROME")) return undefined;
    void imageLoader.loadAndCacheImage(frameImageId(instance.sopUID, record.target.frame)).then((image) => {
      if (this.offImage.get(record.id)?.shape !== shape) return;
      const pixels = image.getPixelData();
      const stats = statsOffImage(record, instance, { width: image.columns, height: image.rows, at: (x, y) => pixels[x + y * image.columns] });
      // The units Cornerstone gives: HU for CT, none for a stored value.
      if (stats) this.offImage.set(record.id, { shape, stats: { ...stats, modalityUnit: instance.modality === "CT" ? "HU" : "" } });
      this.onMarksChanged();
    }, () => {});
    return undefined;
  }

  // Draws the saved list: adds what Cornerstone lacks, drops what the list no longer
  // holds and puts back what differs.
  draw(): void {
    this.applying = true;
    try {
      const wanted = new Map(this.annotations.get().map((a) => [a.id, a]));
      for (const shown of marks.state.getAllAnnotations()) {
        if (!shown.metadata || !isAnnotationTool(shown.metadata.toolName) || !shown.annotationUID) continue;
        const record = wanted.get(shown.annotationUID);
        if (!record) marks.state.removeAnnotation(shown.annotationUID);
        else if (!sameRecord(this.recordOf(shown as unknown as ToolAnnotation, record), record)) marks.state.removeAnnotation(shown.annotationUID);
      }
      for (const record of this.annotations.get()) {
        if (marks.state.getAnnotation(record.id)) continue;
        const instance = this.instances.get(record.target.instanceUID);
        if (!instance) continue;
        const mark = toToolAnnotation(record, frameImageId(instance.sopUID, record.target.frame), instance.frameOfReference);
        marks.state.addAnnotation(mark as never, instance.frameOfReference);
        if (record.color !== USER_COLOR) marks.config.style.setAnnotationStyles(record.id, { color: record.color } as never);
      }
    } finally {
      this.applying = false;
    }
    this.render();
  }

  private recordOf(mark: ToolAnnotation, current?: Annotation): Annotation | null {
    const target = this.targetOf(mark);
    if (!target) return null;
    return toRecord(mark, target, current?.color ?? USER_COLOR, isLabelled(mark) ? undefined : current?.label ?? "");
  }

  private targetOf(mark: ToolAnnotation): ImageReference | null {
    const frame = mark.metadata.referencedImageId ? parseFrameImageId(mark.metadata.referencedImageId) : null;
    const instance = frame ? this.instances.get(frame.sopUid) : undefined;
    if (frame && instance) return { studyUID: instance.studyUID, seriesUID: instance.seriesUID, instanceUID: instance.sopUID, frame: frame.frame };
    // Drawn on a plane of the volume: kept on the acquired image that holds it.
    const images = [...this.instances.values()]
      .filter((i) => i.frameOfReference && i.frameOfReference === mark.metadata.FrameOfReferenceUID && i.frames <= 1)
      .map((i) => ({ position: i.position, orientation: i.orientation, spacingAlong: i.sliceThickness ?? 1, ref: { studyUID: i.studyUID, seriesUID: i.seriesUID, instanceUID: i.sopUID, frame: 1 } }));
    const points = mark.data.handles.points.map((p) => [p[0], p[1], p[2]] as [number, number, number]);
    return acquiredImageFor(points, mark.metadata.viewPlaneNormal ?? [0, 0, 1], images);
  }

  private fromTool(mark: ToolAnnotation, completed: boolean): void {
    if (this.applying || !isAnnotationTool(mark.metadata.toolName) || !mark.annotationUID) return;
    const current = this.annotations.get().find((a) => a.id === mark.annotationUID);
    if (!current && !completed) return; // still being drawn
    if (!current && !hasArea(mark)) return this.drop(mark.annotationUID);
    const record = this.recordOf(mark, current);
    if (!record) {
      if (completed) {
        toast("Marks are kept on the acquired images: this plane cuts across them. Measure in the Stack view.", "error");
        this.drop(mark.annotationUID);
      }
      return;
    }
    // A mark drawn on a plane of the volume names the acquired image it is kept on, so
    // that the stack draws it there as it draws the marks drawn on its own images.
    mark.metadata.referencedImageId = frameImageId(record.target.instanceUID, record.target.frame);
    if (current && sameRecord(current, record)) return this.onMarksChanged();
    this.change(current ? this.annotations.get().map((a) => (a.id === record.id ? record : a)) : [...this.annotations.get(), record], false);
  }

  // Takes a just drawn mark off the images that the list does not keep.
  private drop(uid: string): void {
    this.applying = true;
    marks.state.removeAnnotation(uid);
    this.applying = false;
    this.render();
  }

  takePendingEdits(): void {
    for (const uid of [...this.pendingEdits.keys()]) this.takeEdit(uid);
  }

  private takeEdit(uid: string): void {
    clearTimeout(this.pendingEdits.get(uid));
    this.pendingEdits.delete(uid);
    const again = marks.state.getAnnotation(uid) as unknown as ToolAnnotation | undefined;
    if (again) this.fromTool(again, false);
  }

  // A drag changes a mark many times; the list takes it once it rests.
  private editSoon(mark: ToolAnnotation): void {
    if (this.applying || !mark.annotationUID || !isAnnotationTool(mark.metadata.toolName)) return;
    const uid = mark.annotationUID;
    clearTimeout(this.pendingEdits.get(uid));
    this.pendingEdits.set(uid, window.setTimeout(() => this.takeEdit(uid), 250));
    this.onMarksChanged();
  }

  private removedByTool(mark: ToolAnnotation): void {
    if (this.applying || !mark.annotationUID) return;
    if (!this.annotations.get().some((a) => a.id === mark.annotationUID)) return;
    this.change(this.annotations.get().filter((a) => a.id !== mark.annotationUID), false);
  }

  private change(list: Annotation[], redraw = true): void {
    this.undoStack.push(this.annotations.get());
    if (this.undoStack.length > HISTORY) this.undoStack.shift();
    this.redoStack.length = 0;
    this.annotations.set(list);
    if (redraw) this.draw();
  }

  private setList(list: Annotation[]): void {
    this.annotations.set(list);
    this.draw();
  }
}

function isLabelled(mark: ToolAnnotation): boolean {
  return mark.metadata.toolName === "ArrowAnnotate" || mark.metadata.toolName === "Label" || mark.metadata.toolName === "NumberedPoint";
}

function sameRecord(a: Annotation | null, b: Annotation): boolean {
  return a !== null && JSON.stringify(a) === JSON.stringify(b);
}
