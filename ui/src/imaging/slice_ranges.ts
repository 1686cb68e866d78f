// Each slice's smallest and largest value, found as a volume's voxels arrive.

import type { VolumeVoxels as Voxels } from "./voxels";

// The range of each slice of `voxels`, `sliceLength` voxels each, taken as Cornerstone
// takes it: from its first voxel on, so that a slice that starts with NaN keeps NaN.
export class SliceRanges {
  readonly lows: Float64Array;
  readonly highs: Float64Array;
  private scanned = 0;

  constructor(private readonly voxels: Voxels, private readonly sliceLength: number, slices: number) {
    this.lows = new Float64Array(slices);
    this.highs = new Float64Array(slices);
  }

  // Takes in the voxels up to `upTo`.
  scan(upTo: number): void {
    const { voxels, sliceLength, lows, highs } = this;
    let i = this.scanned;
    while (i < upTo) {
      const slice = Math.floor(i / sliceLength);
      const end = Math.min(upTo, (slice + 1) * sliceLength);
      let low, high;
      if (i === slice * sliceLength) low = high = voxels[i++];
      else [low, high] = [lows[slice], highs[slice]];
      for (; i < end; ++i) {
        const v = voxels[i];
        if (v < low) low = v;
        if (v > high) high = v;
      }
      lows[slice] = low;
      highs[slice] = high;
    }
    this.scanned = Math.max(this.scanned, upTo);
  }
}
