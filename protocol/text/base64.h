#pragma once

// Base64 with the standard alphabet of RFC 4648 ("+" and "/") and its padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::text {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// A character of the alphabet, or the padding "=".
bool is_base64_char(char c);

// The bytes, or none unless the text is canonical padded base64: a multiple of four
// characters of the alphabet, "=" only as the padding of the last group, and the bits
// that padding leaves over all zero. No white space is taken.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace lumivane::text
