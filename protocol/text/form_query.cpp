/*
 * Parses and writes form-encoded query strings as ordered lists of pairs. Parsing cuts the raw
 * text at its separators first and decodes each piece afterwards, so an escaped "&" or "=" stays
 * part of its key or value. Lists keep duplicate keys, and lookup takes the first.
 */
#include "protocol/text/form_query.h"

#include <algorithm>

#include "protocol/text/utf8.h"

namespace lumivane::text {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Must come before the percent decoding, so that "%2B" still gives a real plus sign. The UTF-8
  // repair comes last, because one character may be spread over several escapes, as in "%C3%A9".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return clean_utf8(percent_decode(spaced));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // With the loop's own step this passes the whole escape. Decoded bytes are not read again:
      // "%2541" gives "%41".
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// "a=1&&b=x=y&c" gives (a, 1), (b, x=y) and (c, empty).
QueryPairs parse_query_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Without the test for `npos`, adding 1 would wrap to 0 and the loop would read the same query
    // for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

// The view points into `pairs`, which must outlive it and stay unchanged while it is used.
std::optional<std::string_view> query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string form_encode(const QueryPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto append = [&out](std::string_view text) {
    for (const char c : text) {
      // Unsigned, so that the shift below gives a table index from 0 to 15 for bytes above 0x7F as
      // well.
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
          b == '-' || b == '.' || b == '_') {
        out += c;
      } else if (b == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
      }
    }
  };
  for (const auto& [key, value] : pairs) {
    // Even a pair with an empty key and value writes "=", so `out` is empty only before the first
    // pair.
    if (!out.empty()) out += '&';
    append(key);
    out += '=';
    append(value);
  }
  return out;
}

}  // namespace lumivane::text
