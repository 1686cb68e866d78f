#pragma once

// The guard program (guard_main.cpp) as the build linked it, carried inside this one so
// that the program stays a single file that an update replaces whole.

#include <span>

namespace lumivane::core::process {

// The executable's bytes; static data.
std::span<const unsigned char> guard_image();

}  // namespace lumivane::core::process
