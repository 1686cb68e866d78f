// The studies a backup or a share takes: every study is ticked at first; all ticked
// sends none, which the back end takes as the whole library (studies added meanwhile too).
import type { StudySummary } from "../../imaging/types";
import { el } from "../../lib/dom";
import { formatDicomDate, formatPersonName } from "../../lib/format";

export class StudyChoice {
  readonly root: HTMLElement;
  private readonly boxes: { id: string; box: HTMLInputElement }[] = [];

  constructor(studies: StudySummary[]) {
    this.root = el("fieldset", { className: "study-choice" }, el("legend", { text: "Studies" }));
    if (studies.length === 0) {
      this.root.append(el("p", { className: "meta", text: "The library is empty: the file holds no images." }));
      return;
    }
    for (const study of studies) {
      const box = el("input", { attrs: { type: "checkbox", "data-study": study.id } });
      box.checked = true;
      const name = formatPersonName(study.patientName) || "Anonymous";
      const facts = [formatDicomDate(study.date), study.description || "Untitled study", study.modalities.join(" · ")].filter(Boolean);
      this.root.append(el("label", { className: "study-choice-row" }, box, el("strong", { text: name }), el("span", { className: "meta", text: facts.join(" · ") })));
      this.boxes.push({ id: study.id, box });
    }
  }

  // The chosen ids, or null for all of them.
  chosen(): string[] | null {
    if (this.boxes.every((b) => b.box.checked)) return null;
    return this.boxes.filter((b) => b.box.checked).map((b) => b.id);
  }
}
