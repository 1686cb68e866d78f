/*
 * Puts a stack of images in slice order and decides whether it can fill a regular voxel grid. The
 * checks run from cheap to costly and stop at the first failure: each later step relies on what
 * the earlier ones established, so sorting and measuring start only once every slice has usable
 * geometry that matches the first one's. Both functions work on a copy, and the caller's order
 * stays as it was.
 */
#include "core/dicom/stack.h"

#include <algorithm>
#include <cmath>

#include "protocol/dicom/slice_order.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::can_order_by_position;
using lumivane::dicom::has_usable_pixel_spacing;
using lumivane::dicom::has_usable_plane_geometry;
using lumivane::dicom::Instance;
using lumivane::dicom::slice_normal;
using lumivane::dicom::slice_position_along_normal;
using lumivane::dicom::sort_instances_by_slice_order;

namespace {

constexpr double kGeometryTolerance = 0.001;
constexpr double kMaxVolumeBytes = 536'870'912;  // 512 MiB of single-precision voxels

// Lists of different lengths never match. The negated `<=` makes a NaN on either side count as a
// difference, where a plain `>` would let it pass.
bool values_close(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!(std::abs(a[k] - b[k]) <= kGeometryTolerance)) return false;
  }
  return true;
}

}  // namespace

std::vector<Instance> sort_stack_instances(std::span<const Instance> instances) {
  std::vector<Instance> sorted(instances.begin(), instances.end());
  sort_instances_by_slice_order(sorted, can_order_by_position(instances));
  return sorted;
}

std::optional<std::string> check_volume_geometry(std::span<const Instance> instances) {
  const std::size_t n = instances.size();
  if (n < 3) return "At least 3 slices are needed for reconstruction.";
  const auto any = [&](auto predicate) {
    return std::any_of(instances.begin(), instances.end(), predicate);
  };
  if (any([](const Instance& i) {
        return i.frames != 1 || (i.modality != "CT" && i.modality != "MR");
      })) {
    return "Reconstruction requires single-frame CT or MR images.";
  }
  if (any([](const Instance& i) {
        return !has_usable_plane_geometry(i.orientation, i.position) ||
               !has_usable_pixel_spacing(i.spacing);
      })) {
    return "Image position, orientation, or pixel spacing is missing.";
  }
  const Instance& first = instances.front();
  // Once the first value is known to be non-empty, a slice without one differs from it and fails
  // here too.
  if (first.frameOfReference.empty() ||
      any([&](const Instance& i) { return i.frameOfReference != first.frameOfReference; })) {
    return "Slices need a shared frame of reference.";
  }
  if (any([&](const Instance& i) {
        return i.rows != first.rows || i.columns != first.columns ||
               !values_close(i.orientation, first.orientation) ||
               !values_close(i.spacing, first.spacing);
      })) {
    return "Image geometry varies within this series.";
  }

  const std::vector<Instance> sorted = sort_stack_instances(instances);
  // The first two sorted slices set the spacing that the loop below holds every pair to.
  const double gap =
      slice_position_along_normal(sorted[1]) - slice_position_along_normal(sorted[0]);
  if (gap < kGeometryTolerance) return "Repeated slice positions cannot form a volume.";

  // The normal of the first image as received, not of the first in slice order.
  const geometry::Vec3 normal = slice_normal(first);
  for (std::size_t k = 1; k < n; ++k) {
    const geometry::Vec3 d = geometry::subtract_vec3(sorted[k].position, sorted[k - 1].position);
    const double along = geometry::dot(d, normal);
    // What is left of the step after taking away the ideal one, `gap` along the normal. A sideways
    // shift of 0.06 therefore fails even when the distance along the normal is exact.
    const geometry::Vec3 off_axis = {d[0] - gap * normal[0], d[1] - gap * normal[1],
                                     d[2] - gap * normal[2]};
    // With a gap of 2.5 the distance may differ by max(0.05, 0.01) = 0.05. A slice repeated later
    // in that stack has a distance of 0 and is rejected here.
    if (std::abs(along - gap) > std::max(0.02 * gap, 0.01) || geometry::length(off_axis) > 0.05) {
      return "Uneven spacing or tilted slices cannot form a regular volume.";
    }
  }

  // In floating point: stored records may carry any sizes, and the product only needs
  // to be compared.
  if (static_cast<double>(n) * first.rows * first.columns * 4 > kMaxVolumeBytes) {
    return "This volume exceeds the 512 MiB reconstruction limit.";
  }
  return std::nullopt;
}

}  // namespace lumivane::core::dicom
