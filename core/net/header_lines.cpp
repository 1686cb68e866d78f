#include "core/net/header_lines.h"

#include "protocol/text/utf8.h"

namespace lumivane::core::net {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void add_header_line(std::vector<Header>& headers, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each response (an interim one, a proxy's CONNECT answer, a redirect) starts over.
    headers.clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // A line of blanks alone continues nothing.
    const std::string_view more = trim_blanks(line);
    if (!headers.empty() && !more.empty()) {
      headers.back().value += ' ';
      headers.back().value += text::clean_utf8(more);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back({text::clean_utf8(line.substr(0, colon)),
                       text::clean_utf8(trim_blanks(line.substr(colon + 1)))});
  }
}

}  // namespace lumivane::core::net
