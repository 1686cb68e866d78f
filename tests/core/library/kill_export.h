#pragma once

// What the kill worker's export writes each time, so that the test can tell a whole file.

#include <cstddef>
#include <cstdint>

namespace lumivane::testing {

inline constexpr std::size_t kExportBytes = 8 * 1024 * 1024;
inline constexpr std::uint8_t kExportByte = 0x5A;

}  // namespace lumivane::testing
