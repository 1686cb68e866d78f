#pragma once

// Random values from the kernel's source, failing closed: when it cannot give them the
// caller gets the system's text, never bytes from a weaker source.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace lumivane::runtime {

std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes();

// A version-4 UUID made of `bytes` (its version and variant bits set), in lower-case
// hexadecimal: 36 characters with hyphens, or 32 without.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes, bool hyphens = true);

}  // namespace lumivane::runtime
