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

// The bytes of standard base64 read leniently, as some services write it: the padding
// may be left out (at most two "=", only at the end, and then making whole groups of
// four), and bits left over in the last character may be set. None for any other
// character, "=" elsewhere, or one character over a group of four.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text);

// The URL-safe alphabet of RFC 4648 section 5 ("-" and "_") without padding, as PKCE
// values and JSON web tokens use it.
std::string encode_base64url(std::span<const std::uint8_t> bytes);
// The bytes of unpadded base64url text; none for a character outside the alphabet or a
// length that no byte sequence encodes to (one character over a group of four).
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace lumivane::text
