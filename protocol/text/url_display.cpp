#include "protocol/text/url_display.h"

#include <algorithm>

namespace lumivane::text {

namespace {

// Where the authority starts: after "scheme://" when the text begins with a scheme.
std::size_t authority_start(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return 0;
  const std::string_view scheme = url.substr(0, colon);
  const bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
  return is_scheme ? colon + 3 : 0;
}

}  // namespace

std::string without_userinfo(std::string_view url) {
  const std::size_t start = authority_start(url);
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start));
  shown += url.substr(start + at + 1);
  return shown;
}

}  // namespace lumivane::text
