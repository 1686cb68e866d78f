#include "core/mcp/request_framing.h"

#include <algorithm>

namespace lumivane::core::mcp {

namespace {

// A line of a chunk's size or a trailer longer than this is not one (cpp-httplib reads
// such lines to at most 8 KiB).
constexpr std::size_t kMaxLine = 8192;

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool head_complete(std::string_view data) {
  const std::size_t line_end = data.find('\n');
  return line_end != std::string_view::npos &&
         data.find("\n\r\n", line_end) != std::string_view::npos;
}

RequestHead read_request_head(std::string_view data, std::uint64_t max_body) {
  RequestHead head;
  const std::size_t line_end = data.find('\n');
  head.head_bytes = data.find("\n\r\n", line_end) + 3;
  const bool post = data.starts_with("POST ");
  bool have_length = false, have_encoding = false, chunked = false, length_sound = false;
  std::uint64_t length = 0;
  for (std::size_t at = line_end + 1; at + 2 < head.head_bytes;) {
    const std::size_t end = data.find('\n', at);
    const std::string_view line = data.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = trimmed(line.substr(0, colon));
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (!have_length && same_text(name, "Content-Length")) {
        have_length = true;
        length_sound = !value.empty() && value.size() <= 19 &&
                       value.find_first_not_of("0123456789") == std::string_view::npos;
        for (const char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
      } else if (!have_encoding && same_text(name, "Transfer-Encoding")) {
        have_encoding = true;
        chunked = same_text(value, "chunked");
      } else if (same_text(name, "Expect") && same_text(value, "100-continue")) {
        head.expect_offset = at;
        head.expect_size = end + 1 - at;
      }
    }
    at = end + 1;
  }
  if (chunked) {
    head.body = BodyKind::chunked;
  } else if (have_length) {
    if (length_sound && length > 0 && length <= max_body) {
      head.body = BodyKind::length;
      head.length = length;
    }
  } else if (post) {
    head.body = BodyKind::until_close;
  }
  return head;
}

ChunkedProgress scan_chunked_body(std::string_view body, std::size_t& scanned,
                                  std::uint64_t max_body) {
  while (true) {
    if (scanned > max_body) return ChunkedProgress::malformed;
    const std::size_t line_end = body.find('\n', scanned);
    if (line_end == std::string_view::npos) {
      return body.size() - scanned > kMaxLine ? ChunkedProgress::malformed
                                              : ChunkedProgress::incomplete;
    }
    if (line_end - scanned > kMaxLine) return ChunkedProgress::malformed;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (std::size_t i = scanned; i < line_end && hex_digit(body[i]) >= 0; ++i, ++digits) {
      if (size > max_body) return ChunkedProgress::malformed;
      size = size * 16 + static_cast<std::uint64_t>(hex_digit(body[i]));
    }
    if (digits == 0 || size > max_body) return ChunkedProgress::malformed;
    std::size_t at = line_end + 1;
    if (size == 0) {
      // Trailer lines up to an empty one.
      while (true) {
        const std::size_t end = body.find('\n', at);
        if (end == std::string_view::npos) {
          return body.size() - at > kMaxLine ? ChunkedProgress::malformed
                                             : ChunkedProgress::incomplete;
        }
        if (body.substr(at, end + 1 - at) == "\r\n") {
          scanned = end + 1;
          return ChunkedProgress::complete;
        }
        if (end - at > kMaxLine) return ChunkedProgress::malformed;
        at = end + 1;
      }
    }
    if (body.size() - at < size + 2) return ChunkedProgress::incomplete;
    if (body.substr(at + size, 2) != "\r\n") return ChunkedProgress::malformed;
    scanned = at + size + 2;
  }
}

}  // namespace lumivane::core::mcp
