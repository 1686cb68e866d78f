#include "core/segmentation/label_bounds.h"

#include <algorithm>

namespace lumivane::core::segmentation {

LabelBounds compute_label_bounds(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                 std::span<const std::uint8_t> labels) {
  LabelBounds bounds;
  const auto cut = [](std::uint64_t size) { return static_cast<std::int32_t>(size); };
  for (auto& box : bounds.boxes) box = {cut(nx), cut(ny), cut(nz), -1, -1, -1};
  if (nx == 0 || ny == 0 || nz == 0 || labels.size() < nx * ny * nz) return bounds;
  std::size_t i = 0;
  for (std::uint64_t z = 0; z < nz; ++z) {
    for (std::uint64_t y = 0; y < ny; ++y) {
      for (std::uint64_t x = 0; x < nx; ++x, ++i) {
        const std::uint8_t label = labels[i];
        if (label == 0) continue;
        auto& box = bounds.boxes[label];
        const std::int32_t p[3] = {cut(x), cut(y), cut(z)};
        for (int a = 0; a < 3; ++a) {
          box[a] = std::min(box[a], p[a]);
          box[3 + a] = std::max(box[3 + a], p[a]);
        }
      }
    }
  }
  return bounds;
}

}  // namespace lumivane::core::segmentation
