#pragma once

// Unicode white space and trimming. Every part of the program that trims text does it
// here, so that one definition of white space holds everywhere.

#include <string>
#include <string_view>

namespace lumivane::text {

// True for the 25 characters with the Unicode White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. U+FEFF (the byte-order mark) is not white space.
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  if (c < 0x2000) return c == 0x85 || c == 0xA0 || c == 0x1680;
  return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The text without its leading and trailing White_Space characters and U+FEFF, for
// texts that may start with a byte-order mark or carry stray ones (the model's answers,
// the scan-review records).
std::string_view trim_white_space_and_bom(std::string_view text);

// The text without its leading, or its trailing, White_Space characters.
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Trims `text` in place, with or without U+FEFF as above.
void trim_white_space_in_place(std::string& text);
void trim_white_space_and_bom_in_place(std::string& text);

}  // namespace lumivane::text
