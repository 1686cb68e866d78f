// The keyboard belongs to the viewer except while the user types. A list, a slider, a
// box, a button or a row on the viewer's screen gives the focus back to the viewer once
// used (a list that kept it would take the arrows, Home and End for itself), unless its
// own action put the focus in a field to type in (the chat's message box). A button
// worked by the keyboard keeps the focus, so that Tab and Enter go on from it.
import { takesTyping } from "../../lib/shortcuts";

export function giveFocusBackAfterUse(root: HTMLElement, focusViewer: () => void): void {
  // After the control's own handlers, which may have put the focus elsewhere.
  const giveBack = (control: Element) =>
    setTimeout(() => {
      const now = document.activeElement;
      if (now === control || now === document.body || now === null) focusViewer();
    }, 0);
  root.addEventListener("change", (event) => {
    const control = event.target as Element;
    if (control instanceof HTMLSelectElement || (control instanceof HTMLInputElement && !takesTyping(control))) giveBack(control);
  });
  // A click on what takes no keys (a mark's row, a panel's blank) gives them back too.
  root.addEventListener("click", (event) => {
    const target = event.target as Element;
    const control = target.closest("button, input") ?? target;
    if (takesTyping(control) || event.detail === 0) return;
    giveBack(control);
  });
}
