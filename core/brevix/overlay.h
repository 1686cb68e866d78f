#pragma once

// The coloured overlay of chosen channels over the padded square of the model input:
// organs as light fills first, bones over them, every shape with a stronger rim. Drawn
// from the 256 × 256 maps directly; the maps are only read, so overlays of one result may
// be drawn on several threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/brevix/output.h"

namespace lumivane::core::brevix {

// The overlay's edge for a square of `side` pixels: `side` within 256..1024.
std::uint32_t brevix_overlay_size(std::uint64_t side);

// One channel's shape on the N × N overlay: 1 where the bilinear blend of its map is at
// least 0.5, only inside the box [x0, x1) × [y0, y1), 0 everywhere else.
struct BrevixMask {
  std::vector<std::uint8_t> mask;  // N × N
  std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// None when no cell of the channel reaches 0.25. The box is the cells found, one cell
// wider on every side, scaled to the overlay.
std::optional<BrevixMask> rasterize_brevix_channel(std::span<const std::uint8_t> maps,
                                                   std::uint64_t channel, std::uint32_t n);

struct BrevixOverlay {
  std::uint32_t size = 0;          // N
  std::vector<std::uint8_t> rgba;  // N × N × 4, not premultiplied; uncovered pixels all 0
};

// The channels of the table named in `channels` (others draw nothing).
BrevixOverlay render_brevix_overlay(std::span<const std::uint8_t> maps,
                                    const BrevixGeometry& geometry,
                                    std::span<const std::uint64_t> channels);

}  // namespace lumivane::core::brevix
