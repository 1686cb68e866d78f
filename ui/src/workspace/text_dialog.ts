// A short text asked of the user in the page's own dialog (a mark's label, a note):
// resolves with the trimmed text, or null when cancelled.
import { button, el } from "../lib/dom";

export function askText(title: string, initial = "", options: { multiline?: boolean; maxLength?: number } = {}): Promise<string | null> {
  return new Promise((resolve) => {
    const field = options.multiline
      ? el("textarea", { className: "text-field", attrs: { rows: "5", "aria-label": title } })
      : el("input", { className: "text-field", attrs: { type: "text", "aria-label": title } });
    field.value = initial;
    if (options.maxLength) field.maxLength = options.maxLength;
    const dialog = el("dialog", { className: "text-dialog" }, el("h2", { text: title }), field);
    let answer: string | null = null;
    const ok = button("OK", () => {
      answer = field.value.trim();
      dialog.close();
    }, "btn primary");
    dialog.append(el("div", { className: "dialog-buttons" }, button("Cancel", () => dialog.close()), ok));
    field.addEventListener("keydown", (event) => {
      if (event instanceof KeyboardEvent && event.key === "Enter" && !options.multiline) ok.click();
    });
    dialog.addEventListener("close", () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    field.focus();
  });
}
