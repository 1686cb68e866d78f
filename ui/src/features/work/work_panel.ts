// The inspector: the marks and measurements of the series in view with their values
// and notes, the study's key images, and the note on the image in view.
import { button, el } from "../../lib/dom";
import { ANNOTATION_TITLES, type MarksService } from "../../services/viewer_service";
import { type Annotation, type ImageNote, type ImageReference, isReviewItem, type KeyImage, sameImage } from "../../services/workspace_records";
import type { WorkspaceService } from "../../services/workspace_service";

export interface PanelActions {
  goToMark(mark: Annotation): void;
  openKeyImage(key: KeyImage): void;
  toggleKeyImage(): void;
  editNote(target: ImageReference, annotationId?: string): void;
  removeNote(note: ImageNote): void;
  removeKeyImage(key: KeyImage): void;
  imageLabel(target: ImageReference): string;
}

// A mark's row as it shows: its value, the name of its image, whether that image is in
// view, its note.
interface MarkShown {
  mark: Annotation;
  value: string;
  label: string;
  here: boolean;
  note: ImageNote | undefined;
}

// What sets a scan review's item apart from the user's own.
function reviewBadge(): HTMLElement {
  return el("span", { className: "review-badge", text: "AI review", title: "Made by the scan review" });
}

export class WorkPanel {
  readonly root: HTMLElement;
  private readonly body: HTMLDivElement;
  private readonly undoButton: HTMLButtonElement;
  private readonly redoButton: HTMLButtonElement;
  // The body's sections as last made, each with what it showed.
  private readonly sections: { key: string; node: HTMLElement }[] = [];

  constructor(private readonly store: WorkspaceService, private readonly layer: MarksService, private readonly actions: PanelActions) {
    this.undoButton = button("Undo", () => layer.undo(), "tool", "Undo the last change of a mark (Ctrl+Z)");
    this.redoButton = button("Redo", () => layer.redo(), "tool", "Redo (Ctrl+Y)");
    this.body = el("div", { className: "work-scroll" });
    this.root = el("aside", { className: "work-panel", attrs: { "aria-label": "Marks, key images and notes" } },
      el("div", { className: "panel-head" }, el("strong", { text: "Marks" }), el("span", { className: "head-buttons" }, this.undoButton, this.redoButton)),
      this.body);
  }

  // `series`: the series in view; `image`: the image in view (none on a volume plane).
  // Only the sections whose content changed are made again: this runs with every image
  // shown, and a panel made anew is laid out and painted anew.
  render(studyUID: string | null, seriesUID: string | null, image: ImageReference | null): void {
    this.undoButton.disabled = !this.layer.canUndo();
    this.redoButton.disabled = !this.layer.canRedo();
    const marks = this.store.annotations.get().filter((a) => a.target.seriesUID === seriesUID);
    const keys = this.store.keyImages.get().filter((k) => k.view.target.studyUID === studyUID);
    const isKey = image !== null && keys.some((k) => sameImage(k.view.target, image));
    const note = image ? this.store.notes.get().find((n) => !n.annotationId && sameImage(n.target, image)) : undefined;
    const notes = this.store.notes.get();
    const marksShown = marks.map((mark) => ({
      mark,
      value: this.layer.valueText(mark),
      label: this.actions.imageLabel(mark.target),
      here: image !== null && sameImage(mark.target, image),
      note: notes.find((n) => n.annotationId === mark.id),
    }));
    const noteTitle = image ? "Note on " + this.actions.imageLabel(image) : "Note on this image";
    this.put(0, marksShown, () => this.marksSection(marksShown));
    this.put(1, [keys, isKey, image === null], () => this.keysSection(keys, isKey, image));
    this.put(2, [image, note, noteTitle], () => this.noteSection(image, note, noteTitle));
  }

  // Puts section `at` in the body, made by `make` unless `shown` (what it shows) is what
  // it showed already.
  private put(at: number, shown: unknown, make: () => HTMLElement): void {
    const key = JSON.stringify(shown);
    if (this.sections[at]?.key === key) return;
    const node = make();
    const old = this.sections[at]?.node;
    if (old) old.replaceWith(node);
    else this.body.append(node);
    this.sections[at] = { key, node };
  }

  private marksSection(marks: MarkShown[]): HTMLElement {
    const list = el("ul", { className: "marks" });
    for (const shown of marks) list.append(this.markRow(shown));
    if (marks.length === 0) list.append(el("li", { className: "meta none", text: "No marks on this series. Choose a tool and draw on the image." }));
    return el("section", { className: "work-section" }, list);
  }

  private keysSection(keys: KeyImage[], isKey: boolean, image: ImageReference | null): HTMLElement {
    const keyList = el("ul", { className: "key-images" });
    for (const key of keys) {
      const review = isReviewItem(key.id);
      const row = el("li", { className: "key-image" + (review ? " review-item" : ""), attrs: { "data-key": key.id } },
        el("span", { className: "key-name", text: key.name }), ...(review ? [reviewBadge()] : []));
      row.addEventListener("click", () => this.actions.openKeyImage(key));
      row.append(button("×", () => this.actions.removeKeyImage(key), "icon-btn", "Remove this key image"));
      keyList.append(row);
    }
    if (keys.length === 0) keyList.append(el("li", { className: "meta none", text: "No key images in this study." }));
    const keyButton = button(isKey ? "Unmark key image" : "Mark as key image", () => this.actions.toggleKeyImage(), "btn small", "Mark the image in view as a key image (K)");
    keyButton.disabled = image === null;
    return el("section", { className: "work-section" }, el("h3", { text: "Key images" }), keyButton, keyList);
  }

  private noteSection(image: ImageReference | null, note: ImageNote | undefined, title: string): HTMLElement {
    const noteBox = el("div", { className: "image-note" });
    if (note) noteBox.append(el("p", { className: "note-text", text: note.text }));
    const noteButton = button(note ? "Edit note" : "Add note", () => image && this.actions.editNote(image), "btn small", "A note on the image in view");
    noteButton.disabled = image === null;
    noteBox.append(el("div", { className: "row-buttons" }, noteButton, ...(note ? [button("Delete note", () => this.actions.removeNote(note), "btn small")] : [])));
    return el("section", { className: "work-section" }, el("h3", { text: title }), noteBox);
  }

  private markRow({ mark, value, label, here, note }: MarkShown): HTMLLIElement {
    const review = isReviewItem(mark.id);
    const row = el("li", { className: "mark" + (here ? " here" : "") + (review ? " review-item" : ""), attrs: { "data-mark": mark.id, "data-tool": mark.tool } },
      el("span", { className: "swatch", attrs: { style: `background:${mark.color}` } }),
      el("span", { className: "mark-tool", text: ANNOTATION_TITLES[mark.tool] }),
      el("span", { className: "mark-label", text: mark.label }),
      el("span", { className: "mark-value", text: value }),
      el("span", { className: "mark-image meta", text: label }));
    row.addEventListener("click", () => this.actions.goToMark(mark));
    const buttons = el("span", { className: "row-buttons" }, ...(review ? [reviewBadge()] : []),
      button(note ? "Edit note" : "Note", () => this.actions.editNote(mark.target, mark.id), "btn small", "A note on this mark"),
      button("Delete", () => this.layer.remove(mark.id), "btn small", "Delete this mark (Del)"));
    for (const b of buttons.querySelectorAll("button")) b.addEventListener("click", (event) => event.stopPropagation());
    row.append(buttons);
    if (note) row.append(el("p", { className: "note-text", text: note.text }));
    return row;
  }
}
