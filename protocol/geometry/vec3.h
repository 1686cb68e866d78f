#pragma once

// Three-component vectors in patient coordinates (x, y, z, millimetres) and the few
// operations the slice geometry needs.

#include <array>
#include <cmath>
#include <span>

#include "protocol/assert.h"

namespace lumivane::geometry {

using Vec3 = std::array<double, 3>;

inline double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double length(const Vec3& v) {
  return std::sqrt(dot(v, v));
}

// The first three values of a list as a vector; the list must hold at least three.
inline Vec3 to_vec3(std::span<const double> values) {
  LUMIVANE_ASSERT(values.size() >= 3);
  return {values[0], values[1], values[2]};
}

// a − b over the first three values of each list; values beyond the third are ignored.
// Both lists must hold at least three values.
inline Vec3 subtract_vec3(std::span<const double> a, std::span<const double> b) {
  LUMIVANE_ASSERT(a.size() >= 3 && b.size() >= 3);
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

}  // namespace lumivane::geometry
