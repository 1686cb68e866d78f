/*
 * Reduces the probability maps to a list of structures. The image's share of the square is first
 * projected onto the grid, then the cells of that window are counted and averaged for each
 * channel, and channels with too few cells are dropped. The channel table sets both the order of
 * the findings and the limits.
 */
#include "core/brevix/output.h"

#include <algorithm>
#include <cmath>

namespace lumivane::core::brevix {

const std::array<float, 256>& brevix_probabilities() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
    return t;
  }();
  return table;
}

std::vector<BrevixFinding> map_brevix_output(std::span<const std::uint8_t> maps,
                                             const BrevixGeometry& geometry) {
  std::vector<BrevixFinding> found;
  if (geometry.side == 0) return found;
  const double s = static_cast<double>(kGridSide) / static_cast<double>(geometry.side);
  const auto bound = [](double v) {
    return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(kGridSide)));
  };
  // Rounding outwards keeps cells that the image covers only in part. For 2048 rows × 1024
  // columns, s is 0.125 and padLeft 512, so x runs from 64 up to 192, exclusive.
  const std::size_t x0 = bound(std::floor(static_cast<double>(geometry.padLeft) * s));
  const std::size_t x1 =
      bound(std::ceil(static_cast<double>(geometry.padLeft + geometry.columns) * s));
  const std::size_t y0 = bound(std::floor(static_cast<double>(geometry.padTop) * s));
  const std::size_t y1 = bound(std::ceil(static_cast<double>(geometry.padTop + geometry.rows) * s));
  const auto& probability = brevix_probabilities();
  for (const BrevixChannel& channel : brevix_channel_table()) {
    const std::size_t base = channel.channel * kGridCells;
    std::uint64_t count = 0;
    double sum_x = 0, sum_y = 0;
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t x = x0; x < x1; ++x) {
        const std::size_t at = base + y * kGridSide + x;
        if (at >= maps.size()) continue;
        // Byte 128 (0.502) is the lowest that counts; 127 is 0.498.
        if (probability[maps[at]] >= 0.5f) {
          ++count;
          sum_x += static_cast<double>(x);
          sum_y += static_cast<double>(y);
        }
      }
    }
    if (count < channel.min_pixels) continue;
    const double n = static_cast<double>(count);
    // The half moves from a cell's index to its middle: cells all in column 10 give 10.5.
    found.push_back({channel.channel, count, {sum_x / n + 0.5, sum_y / n + 0.5}});
  }
  return found;
}

}  // namespace lumivane::core::brevix
