#pragma once

// International domain names as browsers take them (the URL Standard's "domain to
// ASCII"): UTS #46 processing by ICU, non-transitional, with the bidi and joiner checks
// and without the hyphen, STD3 and length rules.

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::text {

// The ASCII form of `domain` (UTF-8): mapped (so lower-cased), each non-ASCII label in
// its "xn--" form. None when IDNA refuses it, or when the result is empty or holds a
// code point that a domain cannot (a control, a space, "%", or one of "#/:<>?@[\]^|").
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace lumivane::text
