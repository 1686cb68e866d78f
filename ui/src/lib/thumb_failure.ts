// A series' thumbnail that the back end cannot make (an image the program cannot decode)
// is replaced, in its place and size, by the sentence the route answers why, rather than
// left as a broken image.
import { fetchBody } from "../backend";
import { el, errorText } from "./dom";

export function saysWhyItFails(image: HTMLImageElement, seriesId: string): void {
  image.addEventListener("error", () => void replaceFailed(image, seriesId), { once: true });
}

async function replaceFailed(image: HTMLImageElement, seriesId: string): Promise<void> {
  let why = "No picture of this series could be made.";
  try {
    await fetchBody("/thumb", { series: seriesId });
  } catch (error) {
    why = errorText(error) || why;
  }
  if (!image.isConnected) return;
  image.replaceWith(el("div", { className: "thumb-missing", attrs: { role: "img", "aria-label": why } }, el("span", { text: why })));
}
