// A volume made of voxels the page holds, as Cornerstone's createLocalVolume makes one, but
// with each slice's value range given: Cornerstone would find every slice's smallest and
// largest value in a pass over every voxel after the volume has come, where the range of
// each slice is found as its voxels arrive.
import { cache, Enums, ImageVolume, type Types, utilities } from "@cornerstonejs/core";
import type { VolumeVoxels as Voxels } from "./voxels";

export interface LocalVolume {
  voxels: Voxels;
  dimensions: [number, number, number];
  spacing: [number, number, number];
  origin: [number, number, number];
  direction: Types.Mat3;
  metadata: Types.Metadata;
  // The smallest and largest value of each slice.
  lows: ArrayLike<number>;
  highs: ArrayLike<number>;
}

// The volume, and each of its slices as an image, in the cache under `id` and
// "<id>_slice_<n>".
export function createLocalVolume(id: string, volume: LocalVolume): Types.IImageVolume {
  const cached = cache.getVolume(id);
  if (cached) return cached;
  const { voxels, dimensions, spacing, origin, direction } = volume;
  const [width, height, depth] = dimensions;
  const sliceLength = width * height;
  if (!cache.isCacheable(voxels.byteLength)) throw new Error("The volume does not fit in the image cache.");
  const dataType = voxels.constructor.name;
  const bits = voxels.BYTES_PER_ELEMENT * 8;
  const imageIds: string[] = [];
  for (let i = 0; i < depth; i++) {
    const imageId = `${id}_slice_${i}`;
    imageIds.push(imageId);
    const scalarData = voxels.subarray(i * sliceLength, (i + 1) * sliceLength);
    const imagePlaneModule = {
      frameOfReferenceUID: undefined,
      rows: height,
      columns: width,
      imageOrientationPatient: direction,
      rowCosines: direction.slice(0, 3),
      columnCosines: direction.slice(3, 6),
      imagePositionPatient: origin,
      pixelSpacing: [spacing[1], spacing[0]],
      rowPixelSpacing: spacing[1],
      columnPixelSpacing: spacing[0],
    };
    const imagePixelModule = { samplesPerPixel: 1, photometricInterpretation: "MONOCHROME2", rows: height, columns: width, bitsAllocated: bits, bitsStored: bits, highBit: bits - 1 };
    utilities.genericMetadataProvider.add(imageId, { type: Enums.MetadataModules.IMAGE_PLANE, metadata: imagePlaneModule });
    utilities.genericMetadataProvider.add(imageId, { type: Enums.MetadataModules.IMAGE_PIXEL, metadata: imagePixelModule });
    const voxelManager = utilities.VoxelManager.createImageVoxelManager({ height, width, numberOfComponents: 1, scalarData, id: imageId });
    const image = {
      imageId,
      intercept: 0,
      windowCenter: 0,
      windowWidth: 0,
      color: false,
      numberOfComponents: 1,
      dataType,
      slope: 1,
      minPixelValue: volume.lows[i],
      maxPixelValue: volume.highs[i],
      rows: height,
      columns: width,
      getCanvas: undefined,
      height,
      width,
      rgba: undefined,
      columnPixelSpacing: spacing[0],
      rowPixelSpacing: spacing[1],
      FrameOfReferenceUID: undefined,
      invert: false,
      getPixelData: () => voxelManager.getScalarData(),
      voxelManager,
      sizeInBytes: scalarData.byteLength,
      referencedImageId: undefined,
    };
    cache.putImageSync(imageId, image as unknown as Types.IImage);
  }
  const imageVolume = new ImageVolume({
    volumeId: id,
    metadata: utilities.deepClone(volume.metadata),
    dimensions: [width, height, depth],
    spacing,
    origin,
    direction,
    imageIds,
    dataType,
    referencedVolumeId: undefined,
    referencedImageIds: undefined,
  } as unknown as ConstructorParameters<typeof ImageVolume>[0]);
  imageVolume.voxelManager = utilities.VoxelManager.createImageVolumeVoxelManager({ imageIds, dimensions, numberOfComponents: 1, id }) as unknown as typeof imageVolume.voxelManager;
  cache.putVolumeSync(id, imageVolume);
  return imageVolume;
}
