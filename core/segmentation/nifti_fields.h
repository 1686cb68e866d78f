#pragma once

// What the NIfTI-1 writer and reader share: the header's size and how its little-endian
// fields are read, and the turn between the files' axes and patient coordinates.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/segmentation/grid.h"

namespace lumivane::core::segmentation::nifti_fields {

// The 348-byte header and the four extension bytes; the voxels of a written file follow.
inline constexpr std::size_t kHeaderBytes = 352;

template <class T>
T get(std::span<const std::uint8_t> in, std::size_t offset) {
  T value;
  std::memcpy(&value, in.data() + offset, sizeof value);  // little-endian host
  return value;
}

// The files hold x and y the other way round from patient coordinates.
inline GridAffine flip_xy(GridAffine a) {
  for (int r = 0; r < 2; ++r)
    for (double& v : a[r]) v = -v;
  return a;
}

}  // namespace lumivane::core::segmentation::nifti_fields
