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

// Lets every volume that nothing holds leave the cache and the GPU.
export function releaseUnheldVolumes(): void {
  const held = new Set(holders.values());
  for (const volume of cache.getVolumes()) {
    if (held.has(volume.volumeId)) continue;
    // The texture is freed only through the window that made it.
    const texture = (volume as unknown as { vtkOpenGLTexture?: VolumeTexture }).vtkOpenGLTexture;
    texture?.releaseGraphicsResources(texture.get("_openGLRenderWindow")._openGLRenderWindow);
    const slices = volume.imageIds ?? [];
    cache.removeVolumeLoadObject(volume.volumeId);
    // Its slices, made with it, go too: a load of it again makes them anew.
    for (const imageId of slices) if (cache.getImageLoadObject(imageId)) cache.removeImageLoadObject(imageId, { force: true });
  }
}
