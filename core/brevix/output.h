#pragma once

// The service's answer read back: 61 probability maps of 256 × 256 bytes (byte b is the
// probability b / 255; channel c's cell at column x, row y at c · 65,536 + y · 256 + x),
// reduced to the channels found on the image and their centres.

#include <cstdint>
#include <span>
#include <vector>

#include "core/brevix/channels.h"
#include "core/brevix/input.h"
#include "protocol/brevix/brevix_result.h"

namespace lumivane::core::brevix {

using ::lumivane::brevix::BrevixFinding;

inline constexpr std::size_t kMapsBytes = kChannelCount * kGridCells;  // 3,997,696

// The probability of each byte value, as float: b / 255.
const std::array<float, 256>& brevix_probabilities();

// The channels with enough cells of probability at least 0.5 inside the part of the grid
// that covers the image (the padding never counts), in channel order, their centres in
// grid coordinates. A short `maps` only makes the missing cells count as absent.
std::vector<BrevixFinding> map_brevix_output(std::span<const std::uint8_t> maps,
                                             const BrevixGeometry& geometry);

}  // namespace lumivane::core::brevix
