// The end of a review as the panel shows it: the impression, each checklist question
// with its answer, the images that disagreed and the ruling, and the draft report. One
// small function a part, each reading its record's fields in one place. Model text is
// set as text.
import { button, el } from "../../lib/dom";
import { type ReviewVerdict, type SliceRef, sliceRuns, type VerdictAnswer } from "./review_record";

export interface ResultActions {
  goToSlice(ref: SliceRef): void;
  openReport(): void;
}

const ANSWER_WORDS: Record<VerdictAnswer["answer"], string> = { yes: "Yes", no: "No", unclear: "Unclear" };

export function impressionView(verdict: ReviewVerdict): HTMLElement {
  return el("section", { className: "review-impression" },
    el("h3", { text: "Impression" }),
    el("p", { className: "impression-text", text: verdict.impression || "The review wrote no impression." }),
    el("p", { className: "meta review-confidence", text: `Confidence: ${verdict.confidence}` }));
}

export function checklistView(verdict: ReviewVerdict, actions: ResultActions): HTMLElement {
  const list = el("ol", { className: "verdict-answers" });
  for (const answer of verdict.answers) list.append(answerView(answer, actions));
  if (verdict.answers.length === 0) list.append(el("li", { className: "meta none", text: "The review asked no checklist questions." }));
  return el("section", { className: "review-checklist" }, el("h3", { text: "Checklist" }), list);
}

function answerView(answer: VerdictAnswer, actions: ResultActions): HTMLLIElement {
  const row = el("li", { className: "verdict-answer", attrs: { "data-question": answer.id, "data-answer": answer.answer } },
    el("div", { className: "answer-line" },
      el("span", { className: "question", text: answer.question }),
      el("strong", { className: "answer answer-" + answer.answer, text: ANSWER_WORDS[answer.answer] })));
  if (answer.basis) row.append(el("p", { className: "basis", text: answer.basis }));
  if (answer.yes.length > 0 && answer.no.length > 0) {
    row.append(el("div", { className: "disagreed" },
      el("span", { className: "meta", text: "The images disagreed:" }),
      imagesView("yes", answer.yes, actions),
      imagesView("no", answer.no, actions)));
  }
  if (answer.ruling !== null) row.append(el("p", { className: "ruling", text: "Ruling on re-check: " + answer.ruling }));
  return row;
}

// The images of one side of a disagreement by series, a link to the first image of each
// run: "No on Series 7: image 1, images 4–5".
function imagesView(side: "yes" | "no", refs: SliceRef[], actions: ResultActions): HTMLElement {
  const line = el("div", { className: "disagreed-images", attrs: { "data-side": side } }, ANSWER_WORDS[side] + " on ");
  sliceRuns(refs).forEach(({ series, runs }, at) => {
    line.append((at > 0 ? "; " : "") + series + ": ");
    runs.forEach(([first, last], i) => {
      const text = first === last ? `image ${first}` : `images ${first}–${last}`;
      line.append(...(i > 0 ? [", "] : []), button(text, () => actions.goToSlice({ series, slice: first }), "view-link", "Show this image"));
    });
  });
  return line;
}

export function reportView(report: string, actions: ResultActions): HTMLElement {
  const words = report.split(/\s+/).filter(Boolean).length;
  return el("section", { className: "review-report" },
    el("h3", { text: "Report draft" }),
    el("p", { className: "meta", text: `The review drafted a report of ${words} words.` }),
    button("Open in the report", () => actions.openReport(), "btn small", "Put the draft into the study's report and show it"));
}
