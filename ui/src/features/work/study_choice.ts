// The studies a backup or a share takes: every study is ticked at first, and All and None
// tick or clear them at once, so one study of many is two clicks away; all ticked sends
// none, which the back end takes as the whole library (studies added meanwhile too).
import type { StudySummary } from "../../imaging/types";
import { button, el } from "../../lib/dom";
import { formatDicomDate, formatPersonName } from "../../lib/format";

export class StudyChoice {
  readonly root: HTMLElement;
  private readonly boxes: { id: string; box: HTMLInputElement }[] = [];
  // Called when the ticks change.
  onChange: () => void = () => {};

  constructor(studies: StudySummary[]) {
    this.root = el("fieldset", { className: "study-choice" }, el("legend", { text: "Studies" }));
    if (studies.length === 0) {
      this.root.append(el("p", { className: "meta", text: "The library is empty: the file holds no images." }));
      return;
    }
    const tickAll = (on: boolean) => () => {
      for (const b of this.boxes) b.box.checked = on;
      this.onChange();
    };
    this.root.append(el("div", { className: "study-choice-all" },
      button("All", tickAll(true), "btn small", "Tick every study"), button("None", tickAll(false), "btn small", "Clear every tick")));
    for (const study of studies) {
      const box = el("input", { attrs: { type: "checkbox", "data-study": study.id } });
      box.checked = true;
      box.addEventListener("change", () => this.onChange());
      const name = formatPersonName(study.patientName) || "Anonymous";
      const facts = [formatDicomDate(study.date), study.description || "Untitled study", study.modalities.join(" · ")].filter(Boolean);
      this.root.append(el("label", { className: "study-choice-row" }, box, el("strong", { text: name }), el("span", { className: "meta", text: facts.join(" · ") })));
      this.boxes.push({ id: study.id, box });
    }
  }

  // Whether there are studies and none of them is ticked: nothing worth a file.
  noneChosen(): boolean {
    return this.boxes.length > 0 && this.boxes.every((b) => !b.box.checked);
  }

  // The chosen ids, or null for all of them.
  chosen(): string[] | null {
    if (this.boxes.every((b) => b.box.checked)) return null;
    return this.boxes.filter((b) => b.box.checked).map((b) => b.id);
  }
}
