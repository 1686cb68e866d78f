#pragma once

// Bytes from the system random source (getrandom), for names, keys and nonces. Fails
// closed: when the source cannot deliver, the caller gets false and no bytes, never a
// weaker fallback.

#include <cstdint>
#include <span>

namespace lumivane::core::workspace {

[[nodiscard]] bool fill_system_random(std::span<std::uint8_t> out);

}  // namespace lumivane::core::workspace
