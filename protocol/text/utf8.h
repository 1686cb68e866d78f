#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::text {

// Decodes the UTF-8 sequence that starts at `text[pos]` and moves `pos` behind it.
// Refuses (returns none, `pos` unchanged) overlong forms, surrogates, code points above
// U+10FFFF, stray continuation bytes and sequences cut short by the end of the text.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte that does not belong to a well-formed sequence replaced by
// U+FFFD; a valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace lumivane::text
