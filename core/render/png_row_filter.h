#pragma once

// PNG row filters of RGBA pictures, and the adaptive choice among them that libpng
// makes: the filter whose bytes have the smallest sum of magnitudes (each byte read as
// signed), the first of none, sub, up, average and Paeth on a tie.

#include <cstdint>

namespace lumivane::core::render {

enum class PngRowFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// A set of filters: bit f stands for filter f.
using PngFilterSet = std::uint8_t;
inline constexpr PngFilterSet kAllPngFilters = 0x1F;

constexpr PngFilterSet png_filter_bit(PngRowFilter filter) {
  return static_cast<PngFilterSet>(1u << static_cast<unsigned>(filter));
}

// The filter for `row` of an RGBA picture `width` pixels wide, under `previous` (a row of
// zeros above the first), chosen among `allowed`, which holds at least one filter.
PngRowFilter adaptive_row_filter(const std::uint8_t* row, const std::uint8_t* previous,
                                 std::uint32_t width, PngFilterSet allowed = kAllPngFilters);

// Writes the 4 × `width` bytes of `row` filtered by `filter` to `out`.
void filter_row(PngRowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                std::uint32_t width, std::uint8_t* out);

}  // namespace lumivane::core::render
