#pragma once

// Values that the tests of non-finite input share.

#include <limits>

namespace lumivane::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace lumivane::testing
