#include "protocol/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace lumivane::text {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (pos >= n) return std::nullopt;
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;  // continuation byte, C0/C1 or F5..FF lead
  }
  if (n - pos < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = s[pos + k];
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    // Eight ASCII bytes at a time: the common case for DICOM tags and JSON keys.
    if (n - pos >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + pos, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (!decode_utf8(text, pos)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t decode_utf8_lossy(std::string_view text, std::size_t& pos) {
  if (const auto cp = decode_utf8(text, pos)) return *cp;
  // The maximal subpart: a lead byte followed by the continuation bytes that can still
  // begin a well-formed sequence (the second byte's range depends on the lead).
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = s[pos++];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return replacement_character;
  }
  for (std::size_t k = 0; k < need && pos < text.size(); ++k) {
    const unsigned char b = s[pos];
    if (b < lo || b > hi) break;
    ++pos;
    lo = 0x80, hi = 0xBF;
  }
  return replacement_character;
}

std::string clean_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_utf8_lossy(bytes, pos));
  return out;
}

std::string_view truncate_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) decode_utf8_lossy(text, pos);
  return text.substr(0, pos);
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0, pos = 0;
  for (; pos < text.size(); ++count) decode_utf8_lossy(text, pos);
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) units += decode_utf8_lossy(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view truncate_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const std::size_t width = decode_utf8_lossy(text, next) > 0xFFFF ? 2 : 1;
    if (units + width > limit) break;
    units += width;
    pos = next;
  }
  return text.substr(0, pos);
}

}  // namespace lumivane::text
