/*
 * Maps the case of UTF-8 strings and of single code points through ICU. The string functions
 * stream ICU's output into a `std::string`, since a mapping can change the byte length, and return
 * the input unchanged on failure. The single-character functions are plain property lookups.
 */
#include "protocol/text/case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace lumivane::text {

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root locale; a null one would select the process's default
  // locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // The root locale's mapping fails only when memory runs out; the text then stays as
  // it was rather than half lowered.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  // Steps over the continuation bytes (10xxxxxx) to the end of the first character: "ß" is C3 9F,
  // so `first` becomes 2.
  std::size_t first = 1;
  while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(first)), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  out.append(text.substr(first));
  return out;
}

char32_t simple_lower(char32_t c) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_lowercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

}  // namespace lumivane::text
