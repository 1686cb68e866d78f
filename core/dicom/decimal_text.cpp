#include "core/dicom/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "protocol/assert.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal exponent of the leading digit of a number that `from_chars` found out of
// range, from its text (digits, an optional point, an optional exponent): positive for
// an overflow, negative for an underflow. Only its sign matters.
long long magnitude(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      digits.remove_prefix(1);
    }
    for (const char c : digits) {
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return -1;  // all zeros: never out of range
  const long long lead = first < integer_digits
                             ? static_cast<long long>(integer_digits - first)
                             : -static_cast<long long>(first - integer_digits) + 1;
  return lead + exponent;
}

}  // namespace

double parse_decimal_text(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.empty()) return 0;
  if (text == "Infinity" || text == "+Infinity") return kInfinity;
  if (text == "-Infinity") return -kInfinity;
  for (const char c : text) {
    if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return kNaN;
  }
  // from_chars takes no leading '+': drop one, but not in front of another sign.
  bool negative = false;
  std::string_view number = text;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
    if (number.empty() || number.front() == '+' || number.front() == '-') return kNaN;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::general);
  if (end != number.data() + number.size()) return kNaN;
  if (error == std::errc::result_out_of_range) {
    value = magnitude(number) > 0 ? kInfinity : 0.0;
  } else if (error != std::errc()) {
    return kNaN;
  }
  return negative ? -value : value;
}

std::vector<double> parse_decimal_list(std::string_view text) {
  std::vector<double> values;
  if (text.empty()) return values;
  while (true) {
    const std::size_t end = text.find('\\');
    values.push_back(parse_decimal_text(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

namespace {

// 309 integer digits, the point and up to 326 more for the smallest subnormal, a sign.
std::string format(double value, std::chars_format form, const int* decimals) {
  char buffer[700];
  const auto result = decimals != nullptr
                          ? std::to_chars(buffer, buffer + sizeof buffer, value, form, *decimals)
                          : std::to_chars(buffer, buffer + sizeof buffer, value, form);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  LUMIVANE_ASSERT(decimals >= 0 && decimals <= 20);
  return format(value, std::chars_format::fixed, &decimals);
}

std::string format_shortest(double value) {
  return format(value, std::chars_format::fixed, nullptr);
}

}  // namespace lumivane::core::dicom
