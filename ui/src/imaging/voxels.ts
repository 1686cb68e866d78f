// A volume's voxels as the page holds them: modality values as 16-bit integers or floats.
export type VolumeVoxels = Int16Array | Uint16Array | Float32Array;
