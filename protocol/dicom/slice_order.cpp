/*
 * Orders the images of a series and decides whether their geometry can be trusted to do so.
 * Positions come from projecting each image's position onto its own plane normal, so
 * can_order_by_position should hold before sorting with `geometric` set: it rules out mixed
 * orientations, whose projections lie along different axes. The comparator then falls through
 * position, instance number and UID, while sort_by_slice_position uses the projection alone.
 */
#include "protocol/dicom/slice_order.h"

#include <algorithm>
#include <cmath>

namespace lumivane::dicom {

using geometry::Vec3;

namespace {

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// a before b: less; a difference that is not a number: equivalent.
std::weak_ordering order_of_difference(double d) {
  // NaN fails both tests and so ends as a tie, which lets the caller move on to its next key.
  if (d < 0) return std::weak_ordering::less;
  if (d > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

}  // namespace

Vec3 slice_normal(const Instance& instance) {
  const std::span<const double> o = instance.orientation;
  // The two to_vec3 calls below read values 1-3 and 4-6, so a shorter orientation must not get
  // past here.
  LUMIVANE_ASSERT(o.size() >= 6);
  return geometry::cross(geometry::to_vec3(o), geometry::to_vec3(o.subspan(3)));
}

double slice_position_along_normal(const Instance& instance) {
  const Vec3 normal = slice_normal(instance);
  const std::size_t n = std::min<std::size_t>(instance.position.size(), 3);
  // Negative zero is the true identity of addition: starting from +0.0 would turn a sum of -0.0
  // into +0.0.
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += normal[i] * instance.position[i];
  return sum;
}

bool has_usable_plane_geometry(std::span<const double> orientation,
                               std::span<const double> position) {
  // The size test comes first because subspan(3) below is undefined on fewer than three values.
  if (orientation.size() != 6 || !all_finite(orientation)) return false;
  if (position.size() != 3 || !all_finite(position)) return false;
  const Vec3 row = geometry::to_vec3(orientation);
  const Vec3 column = geometry::to_vec3(orientation.subspan(3));
  constexpr double kTolerance = 0.01;
  // A row of length 1.005 passes, one of length 1.02 does not.
  return std::abs(geometry::length(row) - 1) < kTolerance &&
         std::abs(geometry::length(column) - 1) < kTolerance &&
         std::abs(geometry::dot(row, column)) < kTolerance;
}

bool has_usable_pixel_spacing(std::span<const double> spacing) {
  return spacing.size() == 2 && std::isfinite(spacing[0]) && std::isfinite(spacing[1]) &&
         spacing[0] > 0 && spacing[1] > 0;
}

bool can_order_by_position(std::span<const Instance> instances) {
  if (instances.empty()) return true;
  const std::vector<double>& first = instances.front().orientation;
  return std::all_of(instances.begin(), instances.end(), [&](const Instance& instance) {
    if (!has_usable_plane_geometry(instance.orientation, instance.position)) return false;
    if (instance.orientation.size() != first.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Against a first value of 1, 0.9995 passes and 0.998 fails. Written as a negated "less
      // than" so that NaN would also be refused.
      if (!(std::abs(instance.orientation[i] - first[i]) < 0.001)) return false;
    }
    return true;
  });
}

std::weak_ordering compare_instances_by_slice_order(const Instance& a, const Instance& b,
                                                    bool geometric) {
  if (geometric) {
    // Positions 12.5 and 10 differ by 2.5, so `a` comes after `b`; equal positions fall through to
    // the instance number.
    const auto by_position =
        order_of_difference(slice_position_along_normal(a) - slice_position_along_normal(b));
    if (by_position != 0) return by_position;
  }
  const auto by_number = order_of_difference(a.instanceNumber - b.instanceNumber);
  if (by_number != 0) return by_number;
  // std::string compares its bytes as unsigned values, the shorter text first on a
  // common prefix.
  return a.sopUID.compare(b.sopUID) <=> 0;
}

void sort_instances_by_slice_order(std::span<Instance> instances, bool geometric) {
  std::stable_sort(instances.begin(), instances.end(),
                   [geometric](const Instance& a, const Instance& b) {
                     return compare_instances_by_slice_order(a, b, geometric) < 0;
                   });
}

// Reorders only the pointers; the instances stay where they are, and ties are not broken by number
// or UID.
void sort_by_slice_position(std::span<const Instance*> instances) {
  std::stable_sort(instances.begin(), instances.end(), [](const Instance* a, const Instance* b) {
    return slice_position_along_normal(*a) < slice_position_along_normal(*b);
  });
}

}  // namespace lumivane::dicom
