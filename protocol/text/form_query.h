#pragma once

// Query texts in the application/x-www-form-urlencoded form, as the page's scheme
// addresses carry them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::text {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query split by the application/x-www-form-urlencoded rules: pairs at "&" (empty
// ones skipped), key and value at the first "=", "+" read as a space, percent escapes
// decoded (a "%" not followed by two hexadecimal digits stays as it is), and what does
// not decode as UTF-8 replaced by U+FFFD.
QueryPairs parse_query_pairs(std::string_view query);

// The bytes of `text` with its percent escapes decoded (a "%" not followed by two
// hexadecimal digits stays as it is) and nothing else changed; not checked as UTF-8.
std::string percent_decode(std::string_view text);

// The value of the first pair whose key is exactly `key`.
std::optional<std::string_view> query_value(const QueryPairs& pairs, std::string_view key);

// The pairs in the application/x-www-form-urlencoded serialisation, in their order:
// ASCII letters, digits and "*-._" as they are, a space as "+", every other byte of the
// UTF-8 text as %XX (upper-case hexadecimal), each pair as key "=" value, joined by "&".
std::string form_encode(const QueryPairs& pairs);

}  // namespace lumivane::text
