// The 3D view of surfaces: a Cornerstone 3D viewport holding one lit actor per mesh,
// turned by a primary drag and zoomed by the wheel or a secondary drag.
import { Enums, type RenderingEngine, type Types } from "@cornerstonejs/core";
import { Enums as ToolEnums, ToolGroupManager, TrackballRotateTool, ZoomTool } from "@cornerstonejs/tools";
import vtkCellArray from "@kitware/vtk.js/Common/Core/CellArray";
import vtkDataArray from "@kitware/vtk.js/Common/Core/DataArray";
import vtkPolyData from "@kitware/vtk.js/Common/DataModel/PolyData";
import vtkActor from "@kitware/vtk.js/Rendering/Core/Actor";
import vtkMapper from "@kitware/vtk.js/Rendering/Core/Mapper";
import { loadSeriesVolume } from "../../imaging/cornerstone_loader";
import { volumeId } from "../../imaging/image_ids";
import { volumeRenderWindow } from "../../imaging/volume_texture";
import type { SeriesSummary } from "../../imaging/types";
import type { SurfaceMesh, SurfaceView } from "../../services/label_display";
import { onViewportsResized, resizeViewports } from "./viewport_pane";
import { holdVolume, releaseUnheldVolumes } from "./volume_holders";

let views = 0;
// The scene's background, as vtk draws it and as the view is painted while it waits.
const BACKGROUND: Types.Point3 = [0.04, 0.05, 0.07];

// The triangles as vtk's cell list: a count of 3 before each triangle's three indices.
export function triangleCells(indices: Uint32Array): Uint32Array {
  const cells = new Uint32Array((indices.length / 3) * 4);
  for (let t = 0; 3 * t + 2 < indices.length; ++t) {
    cells[4 * t] = 3;
    cells.set(indices.subarray(3 * t, 3 * t + 3), 4 * t + 1);
  }
  return cells;
}

function meshActor(mesh: SurfaceMesh) {
  const data = vtkPolyData.newInstance();
  data.getPoints().setData(mesh.positions, 3);
  data.setPolys(vtkCellArray.newInstance({ values: triangleCells(mesh.indices) }));
  data.getPointData().setNormals(vtkDataArray.newInstance({ name: "Normals", numberOfComponents: 3, values: mesh.normals }));
  const mapper = vtkMapper.newInstance();
  mapper.setInputData(data);
  const actor = vtkActor.newInstance();
  actor.setMapper(mapper);
  actor.getProperty().setColor(mesh.colour[0] / 255, mesh.colour[1] / 255, mesh.colour[2] / 255);
  actor.getProperty().setSpecular(0.2);
  return actor;
}

type MeshActor = ReturnType<typeof meshActor>;
// vtk's GL drawing of a mapper: one helper per kind of primitive, each with its buffers.
type MapperNode = { get(name: "primitives"): { primitives?: { releaseGraphicsResources(): void }[] } };
type SceneWindow = { getViewNodeFor(mapper: unknown): MapperNode | undefined };

// Frees the GL buffers of the meshes' drawing now. vtk drops a removed actor's drawing
// without deleting its buffers, which then wait for the collector; on a software
// renderer they are the web process's memory, a mesh's worth for each view of it.
function releaseMeshBuffers(engine: RenderingEngine, actors: MeshActor[]): void {
  const window = volumeRenderWindow(engine) as unknown as SceneWindow | undefined;
  for (const actor of actors) {
    for (const primitive of window?.getViewNodeFor(actor.getMapper())?.get("primitives").primitives ?? []) primitive.releaseGraphicsResources();
  }
}

export class CornerstoneSurfaceView implements SurfaceView {
  private readonly id = "surfaces-" + ++views;
  private readonly toolGroup;
  private readonly stopFitting: () => void;
  private readonly sizeWatch: ResizeObserver;
  private meshes: MeshActor[] = [];

  constructor(private readonly engine: RenderingEngine, private readonly element: HTMLDivElement) {
    element.addEventListener("contextmenu", (event) => event.preventDefault());
    engine.enableElement({ viewportId: this.id, type: Enums.ViewportType.VOLUME_3D, element, defaultOptions: { background: BACKGROUND } });
    this.toolGroup = ToolGroupManager.createToolGroup(this.id + "-tools")!;
    this.toolGroup.addTool(TrackballRotateTool.toolName);
    this.toolGroup.addTool(ZoomTool.toolName);
    const { Primary, Secondary, Wheel } = ToolEnums.MouseBindings;
    this.toolGroup.setToolActive(TrackballRotateTool.toolName, { bindings: [{ mouseButton: Primary }] });
    this.toolGroup.setToolActive(ZoomTool.toolName, { bindings: [{ mouseButton: Secondary }, { mouseButton: Wheel }] });
    this.toolGroup.addViewport(this.id, engine.id);
    // The engine is resized with the image panes, keeping their fits; this view fits its
    // scene anew each time.
    this.stopFitting = onViewportsResized(() => {
      const viewport = this.viewport();
      if (viewport) this.fit(viewport);
    });
    this.sizeWatch = new ResizeObserver(() => resizeViewports(engine));
    this.sizeWatch.observe(element);
  }

  private viewport(): Types.IVolumeViewport | undefined {
    return this.engine.getViewport(this.id) as Types.IVolumeViewport | undefined;
  }

  show(meshes: SurfaceMesh[]): void {
    const viewport = this.viewport();
    if (!viewport) return;
    this.releaseMeshes();
    viewport.removeAllActors();
    holdVolume(this, null);
    this.meshes = meshes.map(meshActor);
    if (meshes.length) viewport.addActors(this.meshes.map((actor, i) => ({ uid: `${this.id}-mesh-${i}`, actor: actor as unknown as Types.Actor })));
    this.front(viewport);
    resizeViewports(this.engine);
  }

  async showVolume(series: SeriesSummary): Promise<void> {
    const viewport = this.viewport();
    if (!viewport) return;
    if (series.volumeReason) throw new Error(series.volumeReason);
    holdVolume(this, volumeId(series.id, 0));
    // Nothing of what was shown stays in view while the next volume loads.
    this.clear();
    const volume = await loadSeriesVolume(series, 0);
    if (!this.viewport()) return;
    await viewport.setVolumes([{ volumeId: volume.volumeId }]);
    viewport.setProperties({ preset: "CT-Bone" });
    this.front(viewport);
    resizeViewports(this.engine);
  }

  // A view from the front, the patient's head up, the whole scene in view.
  private front(viewport: Types.IVolumeViewport): void {
    viewport.setCamera({ viewPlaneNormal: [0, -1, 0], viewUp: [0, 0, 1] });
    this.fit(viewport);
  }

  // The scene whole in the view, its turn kept: the reset fits its height, so a view
  // narrower than tall zooms out by its aspect.
  private fit(viewport: Types.IVolumeViewport): void {
    viewport.resetCamera();
    const { clientWidth: w, clientHeight: h } = this.element;
    if (w > 0 && h > 0 && w < h) viewport.setZoom(w / h);
    viewport.render();
  }

  // The render asked for here draws no scene of its own, and would leave the last one in
  // the canvas: the canvas is painted with the background at once.
  clear(): void {
    const viewport = this.viewport();
    if (!viewport) return;
    this.releaseMeshes();
    viewport.removeAllActors();
    viewport.render();
    const canvas = viewport.canvas, context = canvas.getContext("2d");
    if (!context) return;
    context.fillStyle = `rgb(${BACKGROUND.map((c) => Math.round(c * 255)).join(", ")})`;
    context.fillRect(0, 0, canvas.width, canvas.height);
  }

  private releaseMeshes(): void {
    releaseMeshBuffers(this.engine, this.meshes);
    this.meshes = [];
  }

  // The view lets its volume go, unless the planes hold it, and its meshes' buffers.
  destroy(): void {
    this.stopFitting();
    this.sizeWatch.disconnect();
    this.releaseMeshes();
    if (this.viewport()) this.engine.disableElement(this.id);
    ToolGroupManager.destroyToolGroup(this.id + "-tools");
    holdVolume(this, null);
    releaseUnheldVolumes();
  }
}
