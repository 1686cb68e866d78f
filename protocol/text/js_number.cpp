/*
 * Writes doubles as JavaScript does, either with the shortest round-trip digits or with a fixed
 * number of decimals. Both ways take the digits of the magnitude from `std::to_chars`, lay them
 * out by hand and deal with the sign separately. Fixed formatting rounds on a long decimal
 * expansion instead of on the shortest digits, and hands values it does not cover to the shortest
 * form.
 */
#include "protocol/text/js_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace lumivane::text {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude and the exponent `n`
// of ECMA-262's definition: value = 0.DIGITS x 10^n.
struct ShortestDigits {
  std::string digits;
  int n = 0;
};

// For 123.456 the text is "1.23456e+02", so the digits are "123456" and n = 2 + 1 = 3. The
// argument must be finite and not zero.
ShortestDigits shortest_digits(double magnitude) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold every double in scientific form
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  ShortestDigits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exponent = 0;
  const std::string_view exp = text.substr(e + 1);
  // `std::from_chars` takes a minus sign but no plus sign, so the plus is skipped.
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), exponent);
  out.n = exponent + 1;
  return out;
}

}  // namespace

std::string format_js_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Also true for negative zero, which therefore loses its sign.
  if (x == 0) return "0";

  std::string out = x < 0 ? "-" : "";
  const auto [digits, n] = shortest_digits(std::fabs(x));
  const int k = static_cast<int>(digits.size());
  // All digits lie before the point: 100 has the digit "1" and n = 3, so two zeros follow.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    // The point falls inside the digits: "123456" with n = 3 gives "123.456".
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // For 0.000001, n is -5: five zeros, then "1". At 1e-7, n is -6 and the exponent form takes
    // over.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::vector<std::uint8_t> collect_fixed_digits(std::string_view positional, int decimals) {
  std::vector<std::uint8_t> digits;
  const std::size_t point = positional.find('.');
  const std::string_view whole = positional.substr(0, point);
  for (char c : whole) digits.push_back(static_cast<std::uint8_t>(c - '0'));
  if (point != std::string_view::npos) {
    const std::string_view fraction =
        positional.substr(point + 1, static_cast<std::size_t>(decimals));
    for (char c : fraction) digits.push_back(static_cast<std::uint8_t>(c - '0'));
  }
  return digits;
}

std::string format_js_fixed(double x, int decimals) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return format_js_number(x);
  constexpr int kExpansion = 80;
  // 1e21 has 22 digits before the point; the 80 after it and the point make 103.
  char buffer[128];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x),
                                 std::chars_format::fixed, kExpansion);
  (void)ec;
  const std::string_view positional(buffer, static_cast<std::size_t>(end - buffer));

  std::vector<std::uint8_t> digits = collect_fixed_digits(positional, decimals);
  const std::size_t point = positional.find('.');
  // Looks at the first digit left out. The double nearest to 1.005 starts 1.00499, so with two
  // decimals that digit is 4 and nothing is rounded up. With 80 decimals no digit is left to look
  // at.
  if (decimals < kExpansion && positional[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == 9) digits[--i] = 0;
    if (i == 0) {
      // The carry ran through every digit. For 9.96875 with one decimal, 9 9 becomes 0 0 and then
      // 1 0 0.
      digits.insert(digits.begin(), 1);
    } else {
      ++digits[i - 1];
    }
  }

  std::string text;
  // Counted from the right after rounding, so a digit added by the carry falls before the point: 1
  // 0 0 gives "10.0". With no decimals, `whole` equals the digit count and no point is written.
  const std::size_t whole = digits.size() - static_cast<std::size_t>(decimals);
  bool nonzero = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == whole) text += '.';
    text += static_cast<char>('0' + digits[i]);
    nonzero = nonzero || digits[i] != 0;
  }
  if (x < 0 && nonzero) text.insert(text.begin(), '-');
  return text;
}

}  // namespace lumivane::text
