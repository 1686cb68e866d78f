#pragma once

// Random ids from the kernel's random source, failing closed: no weaker source is ever
// used in its place.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumivane::core::runtime {

// Fills `out` from the kernel's random source; false, with errno set, when it cannot.
[[nodiscard]] bool fill_random_bytes(std::span<std::uint8_t> out);

// 16 random bytes, or the system's message when the kernel cannot give them.
std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes();

// The bytes as a version-4 UUID (version nibble 4, variant bits 10) in the hyphenated
// lower-case form of 36 characters.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

// A random version-4 UUID in that form, or the system's message.
std::expected<std::string, std::string> new_uuid_v4();

}  // namespace lumivane::core::runtime
