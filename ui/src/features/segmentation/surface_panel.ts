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
  // The series the view shows (its volume, or surfaces of a result of it).
  private series: { id: string; volume: boolean } | null = null;

  constructor(private readonly viewer: ViewerService) {
    viewer.onViewChanged(() => this.followViewer());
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
    // What it showed goes with the message that the next is on its way.
    this.view?.clear();
    this.message.textContent = message;
    delete this.stage.dataset.surfaces;
    this.stage.dataset.series = this.series?.id ?? "";
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return (this.view ??= this.viewer.surfaceView(this.stage));
  }

  // The view follows the viewer's shown value: once its active viewport shows another
  // series (another study or series was opened, or another view of compare made active),
  // the volume of that series, where it forms one; surfaces of the old series' result, or
  // a series without a volume, close it.
  private followViewer(): void {
    const shown = this.series;
    const { panes, active } = this.viewer.shown();
    const series = panes[active]?.series;
    if (!shown || this.root.hidden || !series || series.id === shown.id) return;
    if (!shown.volume || series.volumeReason) return this.close();
    void this.openVolume(series).catch(() => {});
  }

  async openVolume(series: SeriesSummary): Promise<void> {
    this.series = { id: series.id, volume: true };
    const view = await this.ready("Loading the volume…");
    try {
      await view.showVolume(series);
      this.message.textContent = "";
    } catch (error) {
      this.message.textContent = errorText(error);
      throw error;
    }
  }

  // Shows the surfaces of `labels` of saved result `source` of series `seriesId`; answers
  // how many it drew.
  async open(seriesId: string, source: string, labels: { label: number; colour: Rgb }[]): Promise<number> {
    this.series = { id: seriesId, volume: false };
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
    this.series = null;
    this.view?.destroy();
    this.view = null;
    this.viewer.refit();
  }
}
