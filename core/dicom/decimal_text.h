#pragma once

// The reading of DICOM decimal texts (DS and IS values, and numbers kept as text in the
// tag rows).

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::dicom {

// One number: the text without its surrounding white space; empty text gives 0;
// "Infinity" and "+Infinity" give +infinity, "-Infinity" -infinity; a text with any
// character other than the digits, '+', '-', '.', 'e' and 'E', or that is not one
// decimal floating-point number as a whole, gives not-a-number. A number too large for
// a double gives ±infinity, one too small ±0.
double parse_decimal_text(std::string_view text);

// A backslash-separated list: empty text gives an empty list, otherwise every part (an
// empty one too) is read by `parse_decimal_text`, so an empty part gives 0.
std::vector<double> parse_decimal_list(std::string_view text);

// `value` with exactly `decimals` digits after the point, rounded like printf's "%.*f",
// whatever the process's locale; a non-finite value gives "nan", "inf" or "-inf".
std::string format_fixed(double value, int decimals);

// `value` in the shortest decimal form without exponent that reads back to it ("3" for
// 3.0, "12.5"); a non-finite value gives "nan", "inf" or "-inf".
std::string format_shortest(double value);

}  // namespace lumivane::core::dicom
