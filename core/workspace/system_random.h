#pragma once

// Bytes from the system random source (getrandom), for names, keys and nonces. Fails
// closed: when the source cannot deliver, the caller gets false and no bytes, never a
// weaker fallback.

#include <cstdint>
#include <span>
#include <string>

namespace lumivane::core::workspace {

[[nodiscard]] bool fill_system_random(std::span<std::uint8_t> out);

// The bytes as lower-case hexadecimal digits, two a byte: how random names are written.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace lumivane::core::workspace
