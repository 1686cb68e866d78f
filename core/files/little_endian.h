/*
 * Shifts build and split every value, so the pointer needs no alignment; floats travel as their
 * bit patterns. No length is checked: the caller provides all the bytes.
 */
#pragma once

// Numbers read from and written into bytes in little-endian order, whatever the machine's.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace lumivane::core::files {

// `bytes` is at most 8, since a shift by 64 is undefined. put_le(at, 0x1234, 2) writes 0x34, then
// 0x12.
inline void put_le(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_u16(std::uint8_t* at, std::uint16_t v) {
  put_le(at, v, 2);
}
inline void put_u32(std::uint8_t* at, std::uint32_t v) {
  put_le(at, v, 4);
}
inline void put_f32(std::uint8_t* at, float v) {
  put_le(at, std::bit_cast<std::uint32_t>(v), 4);
}
inline void put_f64(std::uint8_t* at, double v) {
  put_le(at, std::bit_cast<std::uint64_t>(v), 8);
}

inline std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t get_u32(const std::uint8_t* at) {
  // Widened first: as an int, a byte of 128 or more shifted by 24 would reach the sign bit.
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}
inline std::uint64_t get_u64(const std::uint8_t* at) {
  return get_u32(at) | std::uint64_t{get_u32(at + 4)} << 32;
}
inline float get_f32(const std::uint8_t* at) {
  return std::bit_cast<float>(get_u32(at));
}
inline double get_f64(const std::uint8_t* at) {
  return std::bit_cast<double>(get_u64(at));
}

}  // namespace lumivane::core::files
