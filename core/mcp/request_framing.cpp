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

// A header's name: RFC 9110's token, so neither white space nor a colon.
bool is_token(std::string_view text) {
  constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSigns.find(c) != std::string_view::npos;
  });
}

// The transfer codings of every Transfer-Encoding line, in their order.
struct TransferCodings {
  bool given = false;
  std::size_t count = 0;
  bool chunked_last = false;   // the last coding is chunked, whatever its parameters
  bool plain_chunked = false;  // and has none

  void add(std::string_view value) {
    given = true;
    while (true) {
      const std::size_t comma = value.find(',');
      const std::string_view coding = trimmed(value.substr(0, comma));
      if (!coding.empty()) {  // a list may hold empty elements
        ++count;
        plain_chunked = same_text(coding, "chunked");
        chunked_last = same_text(trimmed(coding.substr(0, coding.find(';'))), "chunked");
      }
      if (comma == std::string_view::npos) return;
      value.remove_prefix(comma + 1);
    }
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk's size line, up to its "\n": the hex digits that begin it, then either "\r" or
// its extensions (white space allowed before each ";") and "\r".
bool size_line_sound(std::string_view line, std::size_t digits) {
  if (digits == 0 || !line.ends_with('\r')) return false;
  const std::size_t after = line.find_first_not_of(" \t", digits);
  return after == line.size() - 1 ? after == digits : line[after] == ';';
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
  bool have_length = false, length_sound = false;
  std::uint64_t length = 0;
  std::size_t hosts = 0, authorizations = 0;
  TransferCodings codings;
  const auto refuse = [&head](int status) {
    if (head.refusal == 0) head.refusal = status;
  };
  for (std::size_t at = line_end + 1; at + 2 < head.head_bytes;) {
    const std::size_t end = data.find('\n', at);
    std::string_view line = data.substr(at, end - at);
    // cpp-httplib drops a line that ends without "\r", and one without a colon, such as a
    // folded line (obs-fold) that continues the one before it: the one name check below
    // refuses those, white space before the colon, and a line that begins with it.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    } else {
      refuse(400);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      refuse(400);
      at = end + 1;
      continue;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_text(name, "Content-Length")) {
      const bool digits =
          !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
      // cpp-httplib decodes "%34%30" to a length of 40.
      if (!digits) refuse(400);
      if (!have_length) {
        have_length = true;
        length_sound = digits && value.size() <= 19;
        for (const char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
      }
    } else if (same_text(name, "Transfer-Encoding")) {
      codings.add(value);
    } else if (same_text(name, "Host")) {
      ++hosts;
    } else if (same_text(name, "Authorization")) {
      ++authorizations;
    } else if (same_text(name, "Expect") && same_text(value, "100-continue")) {
      head.expect_offset = at;
      head.expect_size = end + 1 - at;
    }
    at = end + 1;
  }
  if (hosts > 1 || authorizations > 1) refuse(400);
  if (codings.given) {
    // Framed two ways, the body ends where one reader or the other takes it to end.
    if (have_length) refuse(400);
    // Chunked not last leaves the body's end unknown; another coding is not decoded here.
    if (!codings.chunked_last) refuse(400);
    if (codings.count != 1 || !codings.plain_chunked) refuse(501);
    head.body = BodyKind::chunked;
  } else if (have_length) {
    if (length_sound && length > 0 && length <= max_body) {
      head.body = BodyKind::length;
      head.length = length;
    }
  } else if (post) {
    head.body = BodyKind::until_close;
  }
  if (head.refusal != 0) head.body = BodyKind::none;
  return head;
}

ChunkedProgress scan_chunked_body(std::string_view body, std::size_t& scanned,
                                  std::uint64_t max_body) {
  while (true) {
    if (scanned > max_body) return ChunkedProgress::too_large;
    const std::size_t line_end = body.find('\n', scanned);
    if (line_end == std::string_view::npos) {
      return body.size() - scanned > kMaxLine ? ChunkedProgress::malformed
                                              : ChunkedProgress::incomplete;
    }
    if (line_end - scanned > kMaxLine) return ChunkedProgress::malformed;
    std::uint64_t size = 0;
    std::size_t digits_end = scanned;
    for (; digits_end < line_end && hex_digit(body[digits_end]) >= 0; ++digits_end) {
      if (size > max_body) return ChunkedProgress::too_large;
      size = size * 16 + static_cast<std::uint64_t>(hex_digit(body[digits_end]));
    }
    if (!size_line_sound(body.substr(scanned, line_end - scanned), digits_end - scanned)) {
      return ChunkedProgress::malformed;
    }
    if (size > max_body) return ChunkedProgress::too_large;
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
    // The data's line end is checked as soon as its bytes come: data that runs on past
    // its size is refused at once, not once a size's worth more has come.
    const std::string_view after = body.substr(std::min(body.size(), at + size), 2);
    if (!std::string_view("\r\n").starts_with(after)) return ChunkedProgress::malformed;
    if (after.size() < 2) return ChunkedProgress::incomplete;
    scanned = at + size + 2;
  }
}

}  // namespace lumivane::core::mcp
