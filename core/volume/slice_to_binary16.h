#pragma once

// The one pass of a volume build over a decoded slice: its stored samples to modality
// values (slope and intercept narrowed to float, as `convert_samples_to_f32` does), the
// range of those values, and their binary16 bits, without a buffer in between. Uses the
// CPU's half-precision conversion (F16C) where the CPU has it, with the same rounding as
// `float_to_binary16`.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/pixels/decoded_frame.h"

namespace lumivane::core::volume {

// The smallest and largest value written, not-a-number left out (infinities of the
// wrong sign when every value is not-a-number, or none was written).
struct ValueRange {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
};

// Writes the first `count` modality values of `frame` (a grey frame, at least `count`
// samples) to `out` as little-endian binary16, 2 × `count` bytes.
ValueRange slice_to_binary16(const core::pixels::DecodedFrame& frame, std::size_t count,
                             std::uint8_t* out);

}  // namespace lumivane::core::volume
