// The stored or rescaled value of the pixel under the pointer, read as the probe reads
// its point: the view's image data at the nearest voxel of the world point.
import { type Types, utilities } from "@cornerstonejs/core";

export function valueUnderPointer(viewport: Types.IStackViewport | Types.IVolumeViewport, canvas: Types.Point2): number | undefined {
  const data = viewport.getImageData();
  if (!data?.imageData || !data.voxelManager) return undefined;
  const world = viewport.canvasToWorld(canvas);
  const ijk = utilities.transformWorldToIndex(data.imageData, world).map(Math.round) as Types.Point3;
  // A stack's image data is its current image alone.
  if (!utilities.indexWithinDimensions(ijk, data.dimensions)) return undefined;
  const value = data.voxelManager.getAtIJKPoint(ijk);
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}
