#pragma once

// Addresses as they may be shown: an address can carry a user name and password
// ("https://user:pass@host/"), which must never reach the page, a log line or an error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::text {

// Where the authority of an absolute address begins: just after "scheme://", where the
// scheme is as RFC 3986 writes it (a letter, then letters, digits, "+", "-" and "."); none
// for any other text. The URL parser refuses what this refuses, so that the display below
// and the parser agree on where user information can be.
std::optional<std::size_t> url_authority_start(std::string_view url);

// The address without its user information, for showing. A password may have been typed
// raw, with "/", "?", "#" or "@" in it, so the first of "/", "?" and "#" is taken to end
// the authority only where what comes before it is plainly a host:
//   - when the authority (from `url_authority_start`, or from the start of the text when
//     there is no scheme) up to the first "/", "?" or "#" is a plain host (a name with a dot,
//     "localhost" or an IP address) with an optional port, the address is returned
//     unchanged, "@"s in its path, query or fragment included;
//   - otherwise, when an "@" follows the authority's start, everything from there up to
//     and including the last "@" of the text is removed. That may take part of a path
//     with it ("https://u:p@host/a@b" shows "https://b"): a display can spare it.
// An address without an "@" after the authority's start is returned unchanged.
std::string without_userinfo(std::string_view url);

}  // namespace lumivane::text
