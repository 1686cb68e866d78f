#pragma once

// The voxel grid of a resampled label volume and its relation to the images of the
// series it was made from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/dicom/instance.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::geometry {

// Maps voxel (i, j, k) to patient coordinates in millimetres: a 3×4 matrix, row-major
// (rows x, y, z; columns i, j, k, offset).
using VoxelToPatient = std::array<std::array<double, 4>, 3>;

// The transform of a grid laid on the first image of a series: the i column is `row`
// times `step_i`, the j column `column` times `step_j`, the k column row × column times
// `step_k`, the offset column `origin`.
VoxelToPatient voxel_to_patient_transform(const Vec3& row, const Vec3& column, const Vec3& origin,
                                          double step_i, double step_j, double step_k);

// The mean distance between neighbouring slices of images in slice order, measured along
// the first image's normal: (position(last) − position(first)) · normal / (n − 1); 1.0 for
// fewer than two images. Negative when the list runs against the normal. With two or more
// images, the first needs six orientation values and the first and last three position
// values.
double mean_slice_spacing(std::span<const dicom::Instance> images);

// The 1-based number, within `images` (in slice order), of the image nearest to slice k of
// the volume that `transform` describes: the distance of voxel (0, 0, k) from the first
// image along its normal in mean spacings, rounded half up, plus one, kept within 1..n.
// One image, a zero spacing or a slice before the first image give 1. Preconditions as for
// `mean_slice_spacing`.
std::size_t image_number_for_volume_slice(std::span<const dicom::Instance> images,
                                          const VoxelToPatient& transform, std::uint32_t k);

// ⌊value⌋ as a signed 64-bit integer, saturating:
// not a number gives 0, values at or beyond the range give the nearest bound.
std::int64_t saturate_to_i64(double value);

}  // namespace lumivane::geometry
