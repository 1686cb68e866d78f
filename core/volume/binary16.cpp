#include "core/volume/binary16.h"

#include <bit>

namespace lumivane::core::volume {

std::uint16_t float_to_binary16(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const std::uint32_t magnitude = bits & 0x7FFF'FFFF;
  if (magnitude >= 0x7F80'0000) {  // infinity, or not-a-number (kept quiet, top bits kept)
    if (magnitude == 0x7F80'0000) return sign | 0x7C00;
    return static_cast<std::uint16_t>(sign | 0x7E00 | ((magnitude >> 13) & 0x03FF));
  }
  const std::int32_t exponent = static_cast<std::int32_t>(magnitude >> 23) - 127 + 15;
  const std::uint32_t mantissa = magnitude & 0x007F'FFFF;
  std::uint32_t half = 0;
  std::uint32_t dropped = 0;                 // the bits shifted out
  std::uint32_t shift = 0;                   // how many
  if (exponent >= 31) return sign | 0x7C00;  // beyond even the largest half's rounding
  if (exponent > 0) {
    half = static_cast<std::uint32_t>(exponent) << 10 | mantissa >> 13;
    shift = 13;
    dropped = mantissa & 0x1FFF;
  } else {
    // A subnormal half: the value in units of 2^-24, the implicit bit made explicit.
    shift = static_cast<std::uint32_t>(14 - exponent);
    if (shift > 24) return sign;  // below half the smallest subnormal: rounds to zero
    const std::uint32_t full = mantissa | 0x0080'0000;
    half = full >> shift;
    dropped = full & ((1u << shift) - 1);
  }
  const std::uint32_t halfway = 1u << (shift - 1);
  if (dropped > halfway || (dropped == halfway && (half & 1) != 0)) {
    ++half;  // a carry into the exponent is right, up to infinity (0x7C00)
  }
  return static_cast<std::uint16_t>(sign | half);
}

}  // namespace lumivane::core::volume
