// The texture of a series' volume: Cornerstone's streaming texture, whose first upload
// sends the whole volume at once instead of a slice at a time. The WebGL layer fills a
// texture with zeros before an upload that covers only part of it, from a zeroed buffer of
// the texture's size that it then keeps for a while: on a software renderer, one more copy
// of the volume in the web process, and its writing. One upload of the whole volume covers
// it, so none of that is done. Later updates of some slices, and voxels that the texture
// takes only converted, go Cornerstone's way.
import macro from "@kitware/vtk.js/macros";
import { cache } from "@cornerstonejs/core";
// Cornerstone keeps its streaming texture out of its exports; the one we extend is the one
// its volumes are made with.
import { extend as extendStreaming } from "../../node_modules/@cornerstonejs/core/dist/esm/RenderingEngine/vtkClasses/vtkStreamingOpenGLTexture.js";

type Voxels = Int16Array | Uint16Array | Float32Array;

type Model = {
  context: WebGL2RenderingContext;
  _openGLRenderWindow: { activateTexture(texture: unknown): void };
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

// A texture for the volume `volumeId` of these voxels.
const newInstance = macro.newInstance(extend as never, "lumivaneVolumeTexture") as (initial: { voxels: Voxels }) => { setVolumeId(id: string): void };

export function volumeTexture(volumeId: string, voxels: Voxels): unknown {
  const texture = newInstance({ voxels });
  texture.setVolumeId(volumeId);
  return texture;
}
