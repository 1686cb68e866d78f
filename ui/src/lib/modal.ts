// A modal dialog of the page's own: a title, its content, a line for the back end's
// sentence and a row of buttons. Escape closes it unless it is busy.
import { button, el } from "./dom";

export class Modal {
  readonly dialog: HTMLDialogElement;
  readonly body: HTMLDivElement;
  readonly actions: HTMLDivElement;
  private readonly status: HTMLParagraphElement;
  private busy = false;
  onClose: () => void = () => {};

  constructor(title: string, className = "") {
    this.body = el("div", { className: "modal-body" });
    this.status = el("p", { className: "modal-status", attrs: { role: "status", hidden: "" } });
    this.actions = el("div", { className: "modal-actions" });
    this.dialog = el("dialog", { className: ("modal " + className).trim() },
      el("h2", { text: title }), this.body, this.status, this.actions);
    this.dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      if (!this.busy) this.close();
    });
  }

  show(): void {
    document.body.append(this.dialog);
    this.dialog.showModal();
  }

  close(): void {
    this.dialog.close();
    this.dialog.remove();
    this.onClose();
  }

  // Shows `text` under the content; an error in the error colour, none clears it.
  say(text: string, kind: "info" | "error" = "info"): void {
    this.status.textContent = text;
    this.status.className = "modal-status " + kind;
    this.status.hidden = text === "";
  }

  // While busy the buttons are off and Escape does nothing.
  setBusy(busy: boolean): void {
    this.busy = busy;
    for (const b of this.dialog.querySelectorAll<HTMLButtonElement>(".modal-actions button")) b.disabled = busy;
  }
}

// Asks `question` in a dialog titled `title`, with Cancel (focused, as Escape is) and a
// button named `action`; answers whether the user chose the action.
export function askInPage(title: string, question: string, action: string): Promise<boolean> {
  return new Promise((resolve) => {
    const modal = new Modal(title, "ask");
    let chosen = false;
    const cancel = button("Cancel", () => modal.close(), "btn");
    modal.body.append(el("p", { text: question }));
    modal.actions.append(cancel, button(action, () => {
      chosen = true;
      modal.close();
    }, "btn danger"));
    modal.onClose = () => resolve(chosen);
    modal.show();
    cancel.focus();
  });
}
