#pragma once

// The program's version, as the build declares it (the project version in CMake).

#include <string_view>

#ifndef LUMIVANE_VERSION
#error "LUMIVANE_VERSION comes from the build"
#endif

namespace lumivane {

inline constexpr std::string_view kVersion = LUMIVANE_VERSION;

}  // namespace lumivane
