#pragma once

// IEEE 754 binary16 ("half precision") from single precision, in software.

#include <cstdint>

namespace lumivane::core::volume {

// The binary16 bits of `value`, rounded to nearest with ties to even: values below half's
// normal range become subnormals (or a signed zero), values whose rounding passes 65504
// become infinities of their sign, and not-a-number stays a (quiet) not-a-number.
std::uint16_t float_to_binary16(float value);

}  // namespace lumivane::core::volume
