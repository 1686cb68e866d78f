#pragma once

// Unicode case data (ICU). "Lower case" in this program always means one of these.

#include <string>
#include <string_view>

namespace lumivane::text {

// The full Unicode lower-case mapping of a text, without language-specific rules: one
// character may become several ("İ" gives "i" and a combining dot) and a capital sigma
// at the end of a word becomes a final sigma. The text must be valid UTF-8.
std::string to_lower(std::string_view text);

// The text with its first character replaced by that character's full upper-case
// mapping ("ß" gives "SS"); the rest unchanged. The text must be valid UTF-8.
std::string upper_first(std::string_view text);

// The simple lower-case mapping of one character: the single character it lowers to,
// itself when it has none.
char32_t simple_lower(char32_t c);

// Whether the character has the Unicode Lowercase property (wider than the letters of
// category Ll: it holds "ª", "ˢ" and the small Roman numerals as well).
bool is_lowercase(char32_t c);

// Whether the character has the Unicode Uppercase property (capital Roman numerals and
// circled capitals included).
bool is_uppercase(char32_t c);

}  // namespace lumivane::text
