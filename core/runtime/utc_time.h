#pragma once

// The creation times of saved results.

#include <string>

namespace lumivane::core::runtime {

// The current UTC time as RFC 3339 text with milliseconds: 2024-05-01T08:30:00.123Z.
std::string utc_now_text();

}  // namespace lumivane::core::runtime
