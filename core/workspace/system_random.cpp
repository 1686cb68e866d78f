/*
 * Fills buffers from the runtime's random source and passes its success or failure on, and writes
 * bytes as hex, high half first, so 0x0A becomes "0a".
 */
#include "core/workspace/system_random.h"

#include "core/runtime/random_id.h"

namespace lumivane::core::workspace {

bool fill_system_random(std::span<std::uint8_t> out) {
  return core::runtime::fill_random_bytes(out);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace lumivane::core::workspace
