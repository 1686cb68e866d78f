// A short text asked of the user in the page's own dialog (a mark's label, a note):
// resolves with the trimmed text, or null when cancelled.
import { button, el } from "./dom";
import { Modal } from "./modal";

export function askText(title: string, initial = "", options: { multiline?: boolean; maxLength?: number } = {}): Promise<string | null> {
  return new Promise((resolve) => {
    const field = options.multiline
      ? el("textarea", { className: "text-field", attrs: { rows: "5", "aria-label": title } })
      : el("input", { className: "text-field", attrs: { type: "text", "aria-label": title } });
    field.value = initial;
    if (options.maxLength) field.maxLength = options.maxLength;
    const modal = new Modal(title, "text-dialog");
    let answer: string | null = null;
    const ok = button("OK", () => {
      answer = field.value.trim();
      modal.close();
    }, "btn primary");
    modal.body.append(field);
    modal.actions.append(button("Cancel", () => modal.close(), "btn"), ok);
    field.addEventListener("keydown", (event) => {
      if (event instanceof KeyboardEvent && event.key === "Enter" && !options.multiline) ok.click();
    });
    modal.onClose = () => resolve(answer);
    modal.show();
    field.focus();
  });
}
