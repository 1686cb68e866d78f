#include "core/net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "protocol/text/form_query.h"
#include "protocol/text/idna.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/url_display.h"

namespace lumivane::core::net {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// A URL text as the parser takes it: a C string, so an embedded NUL is refused.
std::optional<std::string> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

HostKind host_kind_of(const std::string& host) {
  if (host.empty()) return HostKind::none;
  if (host.front() == '[') return HostKind::ipv6;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return HostKind::ipv4;
  return HostKind::domain;
}

// Whether the last label (a final empty one aside) is a number, decimal or "0x" hex: the
// URL Standard then reads the whole host as an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (!last.starts_with("0x") && !last.starts_with("0X")) return false;
  return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> dotted_ipv4(std::string host) {
  if (host.ends_with('.')) host.pop_back();
  // inet_aton takes the same shortened, octal and hex forms as the URL Standard.
  in_addr v4;
  if (inet_aton(host.c_str(), &v4) == 0) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> shortest_ipv6(const std::string& host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  const std::string inside = host.substr(1, host.size() - 2);
  in6_addr v6;
  if (inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return std::nullopt;
  std::uint16_t pieces[8];
  for (int i = 0; i < 8; ++i)
    pieces[i] = static_cast<std::uint16_t>(v6.s6_addr[2 * i] << 8 | v6.s6_addr[2 * i + 1]);
  // The first longest run of two or more zero pieces becomes "::"; the rest are written
  // in lower-case hex without leading zeros, never in the dotted form (unlike inet_ntop).
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i < 7) out += ':';
  }
  return out + "]";
}

}  // namespace

std::optional<std::string> web_host(const Url& url) {
  switch (url.host_kind) {
    case HostKind::none:
      return std::nullopt;
    case HostKind::ipv4:
      return url.host;
    case HostKind::ipv6:
      return shortest_ipv6(url.host);
    case HostKind::domain:
      break;
  }
  auto ascii = text::domain_to_ascii(text::percent_decode(url.host));
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return dotted_ipv4(std::move(*ascii));
  return ascii;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<Url> parse_url(std::string_view text) {
  // Only "scheme://" addresses with an RFC 3986 scheme: the URL library also takes
  // "host:/path" and other lenient forms, in which it finds user information that the
  // address display would not recognise as such, and so would show.
  if (!text::url_authority_start(text)) return std::nullopt;
  const auto input = c_text(text);
  if (!input) return std::nullopt;
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, input->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  auto whole = get_part(u.get(), CURLUPART_URL);
  auto scheme = get_part(u.get(), CURLUPART_SCHEME);
  if (!whole || !scheme) return std::nullopt;
  url.text = std::move(*whole);
  url.scheme = std::move(*scheme);
  url.user = get_part(u.get(), CURLUPART_USER).value_or("");
  url.password = get_part(u.get(), CURLUPART_PASSWORD);
  url.host = get_part(u.get(), CURLUPART_HOST).value_or("");
  url.host_kind = host_kind_of(url.host);
  if (auto port = get_part(u.get(), CURLUPART_PORT)) {
    const auto n = text::parse_unsigned_decimal(*port, UINT32_MAX, text::LeadingPlus::refused);
    if (!n) return std::nullopt;
    url.port = static_cast<std::uint32_t>(*n);
  }
  return url;
}

}  // namespace lumivane::core::net
