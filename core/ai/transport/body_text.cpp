/*
 * Picks an encoding for a body and converts it to UTF-8. A byte-order mark is tried first, then
 * the charset named in the header, then UTF-8 itself. The result is meant for reading, so
 * undecodable input is replaced and never reported as an error.
 */
#include "core/ai/transport/body_text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "core/net/url.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::ai {
namespace {

std::string_view as_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The `charset` parameter's value, without quotes; none when the header names none.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t'))
      param.remove_prefix(1);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = param.substr(0, eq);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (core::net::equal_ignoring_ascii_case(name, "charset")) {
        std::string_view value = param.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        // The size check keeps a lone quote from counting as both ends, which would make size() -
        // 2 wrap around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
          value = value.substr(1, value.size() - 2);
        return std::string(value);
      }
    }
    // `next` counts from the start of `rest`, which is one past `pos`. In "a;b;c" with pos 1, next
    // is 1 and the new pos is 3, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

// Decodes from the first byte after the mark. A surrogate pair becomes one character: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[at]),
               b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (a << 8u) | b : (b << 8u) | a;
  };
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < bytes.size()) {
      const std::uint32_t low = unit(i);
      // A unit that is not a low surrogate is not consumed here, so the next round decodes it on
      // its own.
      if (low >= 0xDC00 && low < 0xE000) {
        i += 2;
        text::append_utf8(out,
                          static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        continue;
      }
    }
    text::append_utf8(out, (u >= 0xD800 && u < 0xE000) ? U'\uFFFD' : static_cast<char32_t>(u));
  }
  // An odd number of bytes leaves half a unit at the end, which becomes one replacement character.
  if (i < bytes.size()) text::append_utf8(out, U'\uFFFD');
  return out;
}

// Through the C library's converters; none when it does not know the encoding.
std::optional<std::string> decode_named(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    // iconv moves `in` and `in_left` past what it converted. E2BIG only means that the output
    // buffer is full, so the loop goes on with an emptied one. Any other failure skips one byte,
    // which also makes sure the loop ends, even on a sequence cut short at the end of the body.
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte that does not decode: U+FFFD, then on with the next one.
      text::append_utf8(out, U'\uFFFD');
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return text::clean_utf8(out);
}

}  // namespace

std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view content_type) {
  const std::string_view bytes = as_view(body);
  // A mark outranks the header, and its bytes are cut off so that they do not show up in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::clean_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (const auto charset = charset_of(content_type);
      charset && !core::net::equal_ignoring_ascii_case(*charset, "utf-8") &&
      !core::net::equal_ignoring_ascii_case(*charset, "utf8")) {
    // An encoding iconv does not know falls through to the UTF-8 reading below.
    if (auto named = decode_named(bytes, *charset)) return std::move(*named);
  }
  return text::clean_utf8(bytes);
}

}  // namespace lumivane::core::ai
