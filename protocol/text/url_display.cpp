#include "protocol/text/url_display.h"

#include <algorithm>

namespace lumivane::text {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A host name with a dot in it, "localhost", an IPv4 address or a bracketed IPv6
// address, then an optional ":" and port digits: what an authority without user
// information holds. A name without a dot is refused: it may as well be the start of a
// token with a "/" in it ("https://abc/def@host").
bool is_host_and_port(std::string_view text) {
  std::size_t end = 0;
  if (text.starts_with('[')) {
    end = text.find(']');
    if (end == std::string_view::npos || end == 1) return false;
    const std::string_view inside = text.substr(1, end - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) {
          return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                 c == '.';
        })) {
      return false;
    }
    ++end;
  } else {
    while (end < text.size() && text[end] != ':') {
      const char c = text[end];
      const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
                             c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
      if (!name_char) return false;
      ++end;
    }
    const std::string_view name = text.substr(0, end);
    if (name.find('.') == std::string_view::npos && name != "localhost") return false;
  }
  if (end == text.size()) return true;
  const std::string_view port = text.substr(end);
  return port.front() == ':' && std::all_of(port.begin() + 1, port.end(), is_digit);
}

}  // namespace

std::optional<std::size_t> url_authority_start(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!is_scheme || url.substr(colon + 1, 2) != "//") return std::nullopt;
  return colon + 3;
}

std::string without_userinfo(std::string_view url) {
  const std::size_t start = url_authority_start(url).value_or(0);
  const std::size_t last_at = url.rfind('@');
  if (last_at == std::string_view::npos || last_at < start) return std::string(url);
  // A password typed raw may hold "/", "?", "#" and "@" itself, so the first of these
  // does not surely end the authority. It does when what comes before it is a plain
  // host: the "@"s then lie in the path, query or fragment. Otherwise the user
  // information may run up to any later "@", and everything up to the last one goes.
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end - start);
  if (authority.find('@') == std::string_view::npos && is_host_and_port(authority)) {
    return std::string(url);
  }
  std::string shown(url.substr(0, start));
  shown += url.substr(last_at + 1);
  return shown;
}

}  // namespace lumivane::text
