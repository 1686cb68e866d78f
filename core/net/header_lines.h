#pragma once

// The header lines of an HTTP response, as the transfer library hands them over one at
// a time (the status line, each field line, folded continuations, the empty end line).

#include <string_view>
#include <vector>

#include "core/net/client.h"

namespace lumivane::core::net {

// Adds one received line (its CR LF included or not) to `headers`: a status line
// ("HTTP/…") starts a new response and clears them, a line that starts with a space or
// a tab continues the last field's value, and "name: value" adds a field with the value
// trimmed of spaces and tabs. Anything else is ignored. Names and values keep only valid
// UTF-8, faulty bytes replaced by U+FFFD.
void add_header_line(std::vector<Header>& headers, std::string_view line);

}  // namespace lumivane::core::net
