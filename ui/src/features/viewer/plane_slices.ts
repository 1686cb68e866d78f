// Which slice of a volume a plane shows, counted along the volume's own axis rather than
// along the camera: a flip turns the camera round, and Cornerstone's own count with it,
// while the picture's slice stays. The plane of the acquired images counts them in the
// stack's order, so that its "Image n" is the stack's image n.

export interface VolumeGeometry {
  dimensions: ArrayLike<number>;
  // The voxel axes' unit vectors in patient space, one after the other (row, column, normal).
  direction: ArrayLike<number>;
  spacing: ArrayLike<number>;
  origin: ArrayLike<number>;
}

export interface PlaneSlice {
  numberOfSlices: number;
  imageIndex: number;
  // The camera steps (Cornerstone's `scroll`, along the view's normal) per step of `imageIndex`.
  step: 1 | -1;
}

const dot = (a: ArrayLike<number>, b: ArrayLike<number>) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const axis = (geometry: VolumeGeometry, k: number) => Array.from({ length: 3 }, (_, i) => geometry.direction[3 * k + i]);

// `stackRun` runs from the stack's first image's position to its last one's (the acquired
// order of the volume's slices); null when unknown.
export function planeSlice(geometry: VolumeGeometry, focalPoint: ArrayLike<number>, viewPlaneNormal: ArrayLike<number>,
    stackRun: ArrayLike<number> | null): PlaneSlice {
  // The voxel axis the view looks along.
  const along = [0, 1, 2].map((k) => dot(axis(geometry, k), viewPlaneNormal));
  const k = [0, 1, 2].reduce((best, i) => (Math.abs(along[i]) > Math.abs(along[best]) ? i : best), 0);
  const count = Math.max(1, Math.round(geometry.dimensions[k]));
  const offset = [0, 1, 2].map((i) => focalPoint[i] - geometry.origin[i]);
  const voxel = Math.min(count - 1, Math.max(0, Math.round(dot(offset, axis(geometry, k)) / geometry.spacing[k])));
  const reversed = k === 2 && stackRun !== null && dot(stackRun, axis(geometry, 2)) < 0;
  const cameraSign = along[k] < 0 ? -1 : 1;
  return {
    numberOfSlices: count,
    imageIndex: reversed ? count - 1 - voxel : voxel,
    step: (reversed ? -cameraSign : cameraSign) as 1 | -1,
  };
}

// The distance between the volume's slices along the view's normal.
export function sliceSpacing(geometry: VolumeGeometry, viewPlaneNormal: ArrayLike<number>): number {
  const along = [0, 1, 2].map((k) => Math.abs(dot(axis(geometry, k), viewPlaneNormal)));
  const k = [0, 1, 2].reduce((best, i) => (along[i] > along[best] ? i : best), 0);
  return geometry.spacing[k];
}

// The image of a stack (its images' positions, in order) whose plane lies nearest `point`,
// measured along `normal`, the stack's normal.
export function nearestImage(positions: ArrayLike<number>[], normal: ArrayLike<number>, point: ArrayLike<number>): number {
  let best = 0;
  let bestDistance = Infinity;
  positions.forEach((position, i) => {
    const distance = Math.abs(dot([0, 1, 2].map((j) => point[j] - position[j]), normal));
    if (distance < bestDistance) [best, bestDistance] = [i, distance];
  });
  return best;
}
