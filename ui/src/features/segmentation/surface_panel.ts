// The 3D view beside the images: the surfaces of a saved result's structures, which the
// user turns by dragging and zooms with the wheel.
import { button, el, errorText } from "../../lib/dom";
import type { Rgb, SurfaceView } from "../../services/label_display";
import type { SeriesSummary } from "../../imaging/types";
import type { ViewerService } from "../../services/viewer_service";
import { fetchSurfaces } from "./anatomy_route";

export class SurfacePanel {
  readonly root: HTMLElement;
  private readonly stage: HTMLDivElement;
  private readonly message: HTMLDivElement;
  private view: SurfaceView | null = null;

  constructor(private readonly viewer: ViewerService) {
    this.stage = el("div", { className: "surface-stage" });
    this.message = el("div", { className: "surface-message", attrs: { role: "status" } });
    this.root = el("aside", { className: "surface-panel", attrs: { hidden: "", "aria-label": "3D view" } },
      el("div", { className: "panel-head" }, el("strong", { text: "3D view" }),
        el("span", { className: "muted", text: "Drag to turn, wheel to zoom" }),
        button("✕", () => this.close(), "tool close", "Close the 3D view")),
      this.stage, this.message);
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  // Shows the panel with its view, made once its element has its size.
  private async ready(message: string): Promise<SurfaceView> {
    this.root.hidden = false;
    this.viewer.refit();
    this.message.textContent = message;
    delete this.stage.dataset.surfaces;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return (this.view ??= this.viewer.surfaceView(this.stage));
  }

  async openVolume(series: SeriesSummary): Promise<void> {
    const view = await this.ready("Loading the volume…");
    try {
      await view.showVolume(series);
      this.message.textContent = "";
    } catch (error) {
      this.message.textContent = errorText(error);
      throw error;
    }
  }

  // Shows the surfaces of `labels` of saved result `source`; answers how many it drew.
  async open(source: string, labels: { label: number; colour: Rgb }[]): Promise<number> {
    const view = await this.ready("Building the surfaces…");
    try {
      const meshes = await fetchSurfaces(source, labels);
      view.show(meshes);
      this.message.textContent = meshes.length ? "" : "None of these structures has a surface to show.";
      // What the view holds, by label: its triangles.
      this.stage.dataset.surfaces = meshes.map((m) => `${m.label}:${m.indices.length / 3}`).join(",");
      return meshes.length;
    } catch (error) {
      this.message.textContent = errorText(error);
      throw error;
    }
  }

  close(): void {
    if (this.root.hidden) return;
    this.root.hidden = true;
    this.view?.destroy();
    this.view = null;
    this.viewer.refit();
  }
}
