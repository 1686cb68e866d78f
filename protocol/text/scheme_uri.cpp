#include "protocol/text/scheme_uri.h"

#include <algorithm>

namespace lumivane::text {

std::optional<SchemeTarget> split_scheme_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "lumivane://";
  constexpr std::string_view kHttp = "http://lumivane.localhost";
  std::string_view rest;
  if (uri.starts_with(kScheme)) {
    rest = uri.substr(kScheme.size());
    rest = rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));  // the host
  } else if (uri.starts_with(kHttp)) {
    rest = uri.substr(kHttp.size());
    if (!rest.empty() && rest.find_first_of("/?#") != 0) return std::nullopt;  // another host
  } else {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  SchemeTarget target;
  target.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) target.query = std::string(rest.substr(q + 1));
  return target;
}

}  // namespace lumivane::text
