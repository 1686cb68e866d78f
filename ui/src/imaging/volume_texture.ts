// The texture of a series' volume: Cornerstone's streaming texture, whose first upload
// sends the whole volume at once instead of a slice at a time. The WebGL layer fills a
// texture with zeros before an upload that covers only part of it, from a zeroed buffer of
// the texture's size that it then keeps for a while: on a software renderer, one more copy
// of the volume in the web process, and its writing. One upload of the whole volume covers
// it, so none of that is done. Later updates of some slices, and voxels that the texture
// takes only converted, go Cornerstone's way.
import macro from "@kitware/vtk.js/macros";
import { Filter } from "@kitware/vtk.js/Rendering/OpenGL/Texture/Constants";
import { cache, type RenderingEngine } from "@cornerstonejs/core";
import type { VolumeVoxels as Voxels } from "./voxels";
import { getCanUseNorm16Texture } from "../../node_modules/@cornerstonejs/core/dist/esm/init.js";
// Cornerstone keeps its streaming texture out of its exports; the one we extend is the one
// its volumes are made with.
import { extend as extendStreaming } from "../../node_modules/@cornerstonejs/core/dist/esm/RenderingEngine/vtkClasses/vtkStreamingOpenGLTexture.js";

type RenderWindow = { activateTexture(texture: unknown): void; getContext(): WebGL2RenderingContext };

type Model = {
  context: WebGL2RenderingContext;
  _openGLRenderWindow: RenderWindow;
  handle: WebGLTexture | 0;
  target: number;
  format: number;
  openGLDataType: number;
  width: number;
  height: number;
  depth: number;
  volumeId: string | null;
  updatedFrames: (boolean | null)[];
  voxels: Voxels;
};

type PublicAPI = {
  update3DFromRaw(): boolean | undefined;
  createTexture(): void;
  bind(): void;
  deactivate(): void;
  releaseGraphicsResources(renderWindow: RenderWindow): void;
};

// What the volume mapper does with the texture before it draws it.
type MapperFacing = {
  setOpenGLRenderWindow(renderWindow: RenderWindow): void;
  enableUseHalfFloat(use: boolean): void;
  setOglNorm16Ext(extension: unknown): void;
  resetFormatAndType(): void;
  setTextureParameters(parameters: { width: number; height: number; depth: number; numberOfComponents: number; dataType: string }): void;
  create3DFromRaw(parameters: { width: number; height: number; depth: number; numComps: number; dataType: string; data: null }): boolean;
  setMinificationFilter(filter: number): void;
  setMagnificationFilter(filter: number): void;
  modified(): void;
  setVolumeId(id: string): void;
};

// The GL type that takes each kind of voxels as they are.
const GL_TYPES = [
  [Int16Array, WebGL2RenderingContext.SHORT],
  [Uint16Array, WebGL2RenderingContext.UNSIGNED_SHORT],
  [Float32Array, WebGL2RenderingContext.FLOAT],
] as const;

function wholeVolumeTexture(publicAPI: PublicAPI, model: Model): void {
  const sliceBySlice = publicAPI.update3DFromRaw;
  publicAPI.update3DFromRaw = () => {
    const { context: gl, voxels, width, height, depth, updatedFrames } = model;
    const volume = model.volumeId ? cache.getVolume(model.volumeId) : undefined;
    const asTheyAre = GL_TYPES.some(([kind, type]) => voxels instanceof kind && model.openGLDataType === type);
    const all = updatedFrames.length === depth && updatedFrames.every((frame) => frame);
    if (!volume || volume.isDynamicVolume() || !asTheyAre || !all || voxels.length !== width * height * depth) return sliceBySlice();
    model._openGLRenderWindow.activateTexture(publicAPI);
    publicAPI.createTexture();
    publicAPI.bind();
    gl.texSubImage3D(model.target, 0, 0, 0, 0, width, height, depth, model.format, model.openGLDataType, voxels);
    publicAPI.deactivate();
    updatedFrames.fill(null);
    return true;
  };
}

function extend(publicAPI: PublicAPI, model: Model, initialValues: { voxels: Voxels }): void {
  extendStreaming(publicAPI, model, initialValues);
  wholeVolumeTexture(publicAPI, model);
}

const newInstance = macro.newInstance(extend as never, "lumivaneVolumeTexture") as (initial: { voxels: Voxels }) => MapperFacing & PublicAPI;

export type VolumeTexture = ReturnType<typeof newInstance>;

// A texture for the volume `volumeId` of these voxels. The planes sample the volume
// linearly: set before the texture is first made or drawn, the filters are not changed in
// the first render, where Cornerstone would take the change for new voxels and send the
// whole volume to the GPU a second time.
export function volumeTexture(volumeId: string, voxels: Voxels): VolumeTexture {
  const texture = newInstance({ voxels });
  texture.setVolumeId(volumeId);
  texture.setMinificationFilter(Filter.LINEAR);
  texture.setMagnificationFilter(Filter.LINEAR);
  return texture;
}

// The GL context that Cornerstone draws every volume viewport in: its pool's first.
export function volumeRenderWindow(engine: RenderingEngine): RenderWindow | undefined {
  type Pool = { getContextByIndex(index: number): { context: { getOpenGLRenderWindow(): RenderWindow } } | null };
  const pool = (engine as unknown as { _implementation?: { contextPool?: Pool } })._implementation?.contextPool;
  return pool?.getContextByIndex(0)?.context.getOpenGLRenderWindow();
}

// Makes the texture's storage in `renderWindow`'s context now, as the volume mapper makes
// it in its first render: on a software renderer, making it holds the page's thread about
// as long as filling it does, and made while the voxels are still on their way, it is
// not waited for then. The mapper finds it made, of the size and voxels it asks for, and
// only fills it. Its voxels' type is their array's, as the volume's is.
export function makeTextureStorage(texture: VolumeTexture, renderWindow: RenderWindow, [width, height, depth]: [number, number, number], voxels: Voxels): void {
  const dataType = voxels.constructor.name;
  texture.setOpenGLRenderWindow(renderWindow);
  texture.enableUseHalfFloat(false);
  texture.setOglNorm16Ext(getCanUseNorm16Texture() ? renderWindow.getContext().getExtension("EXT_texture_norm16") : null);
  texture.resetFormatAndType();
  texture.setTextureParameters({ width, height, depth, numberOfComponents: 1, dataType });
  texture.create3DFromRaw({ width, height, depth, numComps: 1, dataType, data: null });
}
