/*
 * Strips white space, optionally with U+FEFF, from either or both ends of UTF-8 text by decoding
 * whole characters, never by testing single bytes. The view functions allocate nothing and return
 * a part of their argument, so the result lives only as long as the caller's bytes; the in-place
 * forms turn that view into erasures on the string.
 */
#include "protocol/text/white_space.h"

#include "protocol/text/utf8.h"

namespace lumivane::text {

namespace {

template <bool with_bom>
bool drop(char32_t c) {
  return is_white_space(c) || (with_bom && c == 0xFEFF);
}

template <bool with_bom>
std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!drop<with_bom>(decode_utf8_lossy(text, next))) break;
    begin = next;
  }
  return text.substr(begin);
}

// Every character that trimming removes is in the BMP, encoded in one to three bytes;
// walking back from the end finds the start of the last character by skipping
// continuation bytes.
template <bool with_bom>
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    const char32_t c = decode_utf8_lossy(text, next);
    // When stray bytes follow a character, decoding stops short of `end`: for C2 85 80 it reads
    // U+0085 and stops at 2, not 3, so nothing is cut.
    if (next != end || !drop<with_bom>(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

template <bool with_bom>
std::string_view trim(std::string_view text) {
  return trim_end<with_bom>(trim_start<with_bom>(text));
}

// `trimmed` must view into `text`, since its offset comes from pointer subtraction.
void assign_trimmed(std::string& text, std::string_view trimmed) {
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
  // The tail goes first, while `begin` still counts from the old front: "  ab " becomes "  ab",
  // then "ab".
  text.erase(begin + trimmed.size());
  text.erase(0, begin);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  return trim<false>(text);
}

std::string_view trim_white_space_and_bom(std::string_view text) {
  return trim<true>(text);
}

std::string_view trim_start_white_space(std::string_view text) {
  return trim_start<false>(text);
}

std::string_view trim_end_white_space(std::string_view text) {
  return trim_end<false>(text);
}

void trim_white_space_in_place(std::string& text) {
  assign_trimmed(text, trim_white_space(text));
}

void trim_white_space_and_bom_in_place(std::string& text) {
  assign_trimmed(text, trim_white_space_and_bom(text));
}

}  // namespace lumivane::text
