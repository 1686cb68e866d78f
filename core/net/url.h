#pragma once

// The parts of a URL that the network policy looks at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::core::net {

enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6 };

struct Url {
  std::string text;                     // the whole URL in its normalised form
  std::string scheme;                   // lower case
  std::string user;                     // empty when the URL names none
  std::optional<std::string> password;  // present when the URL carries one, even empty
  // The host as written, except that numeric IPv4 forms are normalised (127.1 reads as
  // 127.0.0.1); an IPv6 address keeps its brackets.
  std::string host;
  HostKind host_kind = HostKind::none;
  std::optional<std::uint32_t> port;  // only when the URL writes one
};

// Whether two texts are equal when ASCII letters are taken without case (host names,
// header names).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Parses an absolute URL of any scheme; none when the text is not one.
std::optional<Url> parse_url(std::string_view text);

}  // namespace lumivane::core::net
