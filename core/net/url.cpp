#include "core/net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <memory>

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

}  // namespace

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
