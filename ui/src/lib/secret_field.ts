// A field for a secret that is entered but never shown back: the back end only says
// whether one is set, so the field stays empty and a badge says "Set" or "Not set".
import { button, el } from "./dom";

export interface SecretFieldOptions {
  id: string;
  set: boolean;
  placeholder?: string;
  // Saves a new value, or removes the secret on null.
  save(value: string | null): void;
}

export function secretField({ id, set, placeholder, save }: SecretFieldOptions): HTMLElement {
  const input = el("input", {
    attrs: { id, type: "password", autocomplete: "off", spellcheck: "false", placeholder: set ? "Set — enter a new value to replace it" : placeholder ?? "" },
  });
  const store = button("Save", () => {
    const value = input.value.trim();
    input.value = "";
    if (value) save(value);
  }, "btn small");
  const clear = button("Clear", () => save(null), "btn small danger");
  clear.disabled = !set;
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") store.click();
  });
  return el("div", { className: "secret-control" }, input, store, clear, el("span", { className: set ? "badge on" : "badge", text: set ? "Set" : "Not set" }));
}
