// The image of a viewport as the user sees it (window, zoom, marks; not the text
// overlays, which carry the patient's name), saved as a PNG through `save_export`, which
// adds the research-use notice to the file.
import { invoke } from "../../backend";
import { button, errorText, toast } from "../../lib/dom";
import type { Picture, ViewerService } from "../../services/viewer_service";
import type { ViewportPane } from "./viewport_pane";

// A file name from the series and the image number, with only harmless characters.
export function exportFileName(description: string, imageNumber: number): string {
  const base = description.replace(/[^A-Za-z0-9 ._-]+/g, "_").replace(/^[ ._]+|[ ._]+$/g, "") || "image";
  return `${base} image ${imageNumber}.png`;
}

// Draws the marks' vector layer over `out`; without marks, or where the layer cannot be
// drawn, the picture stays as it is.
async function drawMarks(pane: ViewportPane, out: HTMLCanvasElement): Promise<void> {
  const layer = pane.element.querySelector<SVGSVGElement>("svg.svg-layer");
  if (!layer || layer.childElementCount === 0) return;
  const box = layer.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return;
  const copy = layer.cloneNode(true) as SVGSVGElement;
  copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  copy.setAttribute("width", String(box.width));
  copy.setAttribute("height", String(box.height));
  const url = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(copy)], { type: "image/svg+xml" }));
  try {
    const picture = new Image();
    picture.src = url;
    await picture.decode();
    out.getContext("2d")!.drawImage(picture, 0, 0, out.width, out.height);
  } catch {
    // The picture is still worth saving without its marks.
  } finally {
    URL.revokeObjectURL(url);
  }
}

// What `pane` shows as a PNG, with its marks and a file name; throws when it shows none.
export async function panePicture(pane: ViewportPane | undefined): Promise<Picture> {
  const viewport = pane?.viewport();
  if (!pane || !viewport || !pane.series) throw new Error("Open an image to export it.");
  await pane.drawn();
  // Copied at once, before a later frame can clear or redraw it.
  const shown = viewport.getCanvas();
  const out = document.createElement("canvas");
  out.width = shown.width;
  out.height = shown.height;
  out.getContext("2d")!.drawImage(shown, 0, 0);
  await drawMarks(pane, out);
  const base64 = out.toDataURL("image/png").slice("data:image/png;base64,".length);
  return { name: exportFileName(pane.series.description || pane.series.modality, pane.index() + 1), base64 };
}

// The toolbar button that saves the active viewport's picture through `save_export`
// (false when the user cancelled the save dialog).
export function exportButton(viewer: ViewerService): HTMLButtonElement {
  return button("Save PNG…", async () => {
    try {
      const picture = await viewer.capturePicture();
      if (await invoke("save_export", { name: picture.name, data: picture.base64, base64: true })) toast("The image was saved.");
    } catch (error) {
      toast(errorText(error), "error");
    }
  }, "tool", "Save the image as shown, with its marks, as a PNG file");
}
