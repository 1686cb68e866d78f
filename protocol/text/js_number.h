#pragma once

// Numbers written as JavaScript writes them (ECMA-262): the assistant shows numbers to
// the user and to models in the same form the page and the models' own tools use.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/text/utf8.h"

namespace lumivane::text {

// Number-to-String for radix 10: "NaN", "Infinity", "-Infinity", "0" for either zero;
// the shortest digits that read back as `x`, positional from 1e-6 up to (not including)
// 1e21 in magnitude ("0.000001", "123.456", "100000000000000000000"), else in exponent
// form ("1e-7", "1e+21", "-2.5e+25").
std::string format_js_number(double x);

// Number.prototype.toFixed with `decimals` from 0 to 80: rounding follows the exact
// binary value, half away from zero ("1.00" for 1.005, "1.46" for 1.455, "3" for 2.5).
// NaN, infinities and magnitudes from 1e21 on are written as `format_js_number` writes
// them. Unlike ECMA-262, a negative number that rounds to zero has no sign ("0.00" for
// -0.001): the texts where it shows read better without a minus on nothing.
std::string format_js_fixed(double x, int decimals);

// The digit values of `positional` (digits, ".", 80 digits, as `format_js_fixed` writes a
// magnitude first): every digit before the point, then the first `decimals` after it.
std::vector<std::uint8_t> collect_fixed_digits(std::string_view positional, int decimals);

// The longest prefix of at most `limit` UTF-16 code units that splits no surrogate pair:
// how JavaScript's length limits count text.
inline std::string_view truncate_utf16_units(std::string_view text, std::size_t limit) {
  return truncate_utf16(text, limit);
}

}  // namespace lumivane::text
