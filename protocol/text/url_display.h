#pragma once

// Addresses as they may be shown: an address can carry a user name and password
// ("https://user:pass@host/"), which must never reach the page, a log line or an error.

#include <string>
#include <string_view>

namespace lumivane::text {

// The address without its user information: everything from the start of the authority
// (after "scheme://", or the start of the text when there is no scheme) up to and
// including the last "@" before the path, query or fragment is removed. Any other text
// is returned unchanged.
std::string without_userinfo(std::string_view url);

}  // namespace lumivane::text
