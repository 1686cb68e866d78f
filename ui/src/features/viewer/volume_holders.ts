// The volumes the views hold. A volume stays in Cornerstone's cache (and its texture on
// the GPU, which on a software renderer is the web process's memory) only while a plane,
// the 3D view or the shader's warm-up holds it or loads it; once none does, it goes, so
// that a session that opens and closes MPR and the 3D view again and again keeps no more
// than it shows.
import { cache } from "@cornerstonejs/core";

const holders = new Map<object, string>();

// `holder` holds volume `id` (from the start of its load), or none.
export function holdVolume(holder: object, id: string | null): void {
  if (id) holders.set(holder, id);
  else holders.delete(holder);
}

// vtk's texture, whose window is a field of its model (vtk's `get` reads one).
type VolumeTexture = { releaseGraphicsResources(window: unknown): void; get(name: string): { _openGLRenderWindow?: unknown } };

// Gives the voxels' memory back now. The collector would free it only at its next full
// pass, which, for a volume of a few hundred megabytes, may come several volumes later:
// the web process grew by each volume shown until then. Detached, the buffer's memory goes
// at once; only the volume's own slices and texture see these voxels, and they go with it.
function detachVoxels(voxels: ArrayBufferView | undefined): void {
  const buffer = voxels?.buffer;
  if (!(buffer instanceof ArrayBuffer)) return;
  const detachable = buffer as ArrayBuffer & { detached?: boolean; transfer?: (length: number) => ArrayBuffer };
  if (!detachable.detached) detachable.transfer?.(0);
}

// Lets every volume that nothing holds leave the cache and the GPU.
export function releaseUnheldVolumes(): void {
  const held = new Set(holders.values());
  for (const volume of cache.getVolumes()) {
    if (held.has(volume.volumeId)) continue;
    // The texture is freed only through the window that made it.
    const texture = (volume as unknown as { vtkOpenGLTexture?: VolumeTexture }).vtkOpenGLTexture;
    texture?.releaseGraphicsResources(texture.get("_openGLRenderWindow")._openGLRenderWindow);
    const slices = volume.imageIds ?? [];
    const voxels = slices.length > 0 ? cache.getImage(slices[0])?.getPixelData() : undefined;
    cache.removeVolumeLoadObject(volume.volumeId);
    // Its slices, made with it, go too: a load of it again makes them anew.
    for (const imageId of slices) if (cache.getImageLoadObject(imageId)) cache.removeImageLoadObject(imageId, { force: true });
    detachVoxels(voxels);
  }
}
