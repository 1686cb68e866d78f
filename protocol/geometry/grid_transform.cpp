/*
 * Places a resampled volume's grid in patient space and maps its slices back to images of the
 * source series. The slice lookup takes a voxel position from the matrix, measures it along the
 * first image's normal in mean spacings, and uses the saturating conversion to turn even an
 * infinite or NaN quotient into a usable integer.
 */
#include "protocol/geometry/grid_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/dicom/slice_order.h"

namespace lumivane::geometry {

VoxelToPatient voxel_to_patient_transform(const Vec3& row, const Vec3& column, const Vec3& origin,
                                          double step_i, double step_j, double step_k) {
  const Vec3 normal = cross(row, column);
  VoxelToPatient m{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    m[axis] = {row[axis] * step_i, column[axis] * step_j, normal[axis] * step_k, origin[axis]};
  }
  return m;
}

double mean_slice_spacing(std::span<const dicom::Instance> images) {
  if (images.size() < 2) return 1.0;
  const Vec3 d = subtract_vec3(images.back().position, images.front().position);
  return dot(d, dicom::slice_normal(images.front())) / static_cast<double>(images.size() - 1);
}

std::int64_t saturate_to_i64(double value) {
  // 2^63 is exact as a double while the largest int64 is not, hence `>=` here but `<` at the lower
  // bound, which int64 can hold.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::floor(value));
}

std::size_t image_number_for_volume_slice(std::span<const dicom::Instance> images,
                                          const VoxelToPatient& transform, std::uint32_t k) {
  const std::size_t n = images.size();
  if (n < 2) return 1;
  const double kf = static_cast<double>(k);
  const Vec3 p{transform[0][2] * kf + transform[0][3], transform[1][2] * kf + transform[1][3],
               transform[2][2] * kf + transform[2][3]};
  const dicom::Instance& first = images.front();
  // When the list runs against the normal, distance and spacing are both negative, so the quotient
  // still counts forward.
  const double t = dot(subtract_vec3(p, first.position), dicom::slice_normal(first)) /
                   mean_slice_spacing(images);
  const std::int64_t r = saturate_to_i64(t + 0.5);
  // A zero spacing can give +infinity, which saturates to the maximum; without this test it would
  // yield n instead of 1. For t = 2.5, r is 3 and the result is image 4.
  if (r < 0 || r == std::numeric_limits<std::int64_t>::max()) return 1;
  return std::min(static_cast<std::size_t>(r) + 1, n);
}

}  // namespace lumivane::geometry
