#pragma once

// The service's 61 output channels: channel 0 is the background, 1 to 60 the bones and
// organs, each with its group, whether it is an organ (drawn as a light fill under the
// bones), its colour, the fewest cells that count it as found and the label the page
// shows for it.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lumivane::core::brevix {

inline constexpr std::size_t kChannelCount = 61;  // with the background

struct BrevixChannel {
  enum class Group : std::uint8_t { spine, other };
  std::uint64_t channel = 0;  // the key's position in the wire order, 1..60
  std::string key;            // "skull", "rib_3", "vertebra_t12", ...
  std::string label;          // "Skull", "Rib 3", "T12 vertebra", ...
  Group group = Group::other;
  bool organ = false;
  std::array<std::uint8_t, 3> colour{};  // R, G, B
  std::uint64_t min_pixels = 300;        // 100 for the spine and the ribs
};

// Channels 1 to 60 in ascending order; made on first use, then shared read-only.
std::span<const BrevixChannel> brevix_channel_table();

}  // namespace lumivane::core::brevix
