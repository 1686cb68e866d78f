#pragma once

// The adaptive choice of a PNG row filter that libpng makes when it may use all five,
// reckoned without libpng: the filter whose bytes have the smallest sum of magnitudes
// (each byte read as signed), the first of none, sub, up, average and Paeth on a tie.

#include <cstdint>

namespace lumivane::render {

enum class PngRowFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// The filter for `row` of an RGBA picture `width` pixels wide, under `previous`.
PngRowFilter adaptive_row_filter(const std::uint8_t* row, const std::uint8_t* previous,
                                 std::uint32_t width);

}  // namespace lumivane::render
