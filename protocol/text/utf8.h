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

inline constexpr char32_t replacement_character = U'\uFFFD';

// Decodes the character at `text[pos]` like `decode_utf8`, but never refuses: an
// ill-formed sequence gives U+FFFD and `pos` moves past its maximal subpart (the longest
// start of a well-formed sequence, or one byte), so that each invalid sequence stands
// for exactly one replacement character. `pos` must be below `text.size()`.
char32_t decode_utf8_lossy(std::string_view text, std::size_t& pos);

// The text with each ill-formed sequence replaced by U+FFFD, for bytes that come from
// outside (files, processes, the network) and must become a valid std::string.
std::string clean_utf8(std::string_view bytes);

// Outside parties' texts (server replies, file and entry names, values that a failure
// quotes) are cut to this many characters before the user sees them.
inline constexpr std::size_t kOutsideTextCharacters = 300;

// The longest prefix of at most `limit` characters (an ill-formed sequence counts as
// the one character that would replace it). Nothing is appended to mark the cut.
std::string_view truncate_characters(std::string_view text, std::size_t limit);

// The length of a text in characters (Unicode scalar values), counted as
// `truncate_characters` counts them.
std::size_t character_count(std::string_view text);

// The length of a text in UTF-16 code units: 2 for a character above U+FFFF, else 1.
// (An ill-formed sequence counts 1, as its replacement character would.)
std::size_t utf16_length(std::string_view text);

// The longest prefix of whole characters whose length is at most `limit` UTF-16 code
// units; a character that would cross the limit is left out with everything after it,
// so a surrogate pair is never split. Nothing is appended to mark the cut.
std::string_view truncate_utf16(std::string_view text, std::size_t limit);

}  // namespace lumivane::text
