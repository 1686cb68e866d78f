/*
 * Checks that DICOM decimal text becomes doubles, singly or as a backslash-separated list, with
 * NaN standing for text that is not a number, and that doubles become text again in fixed or
 * shortest form.
 */
#include "core/dicom/decimal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace lumivane::core::dicom {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Blank text reads as 0 and not as NaN, and a value beyond the range of double goes to infinity or
// 0 instead of failing.
TEST(DecimalText, NumberTable) {
  struct Case {
    const char* text;
    double expected;  // NaN: not a number
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {" 12.5 ", 12.5},
      {"+3", 3},
      {"-0.5", -0.5},
      {"1e3", 1000},
      {"2.5E-1", 0.25},
      {".5", 0.5},
      {"5.", 5},
      {"Infinity", kInf},
      {"+Infinity", kInf},
      {"-Infinity", -kInf},
      {"infinity", nan},
      {"nan", nan},
      {"1,5", nan},
      {"1.2.3", nan},
      {"+-1", nan},
      {"--1", nan},
      {"1e", nan},
      {"e5", nan},
      {"+", nan},
      {"0x10", nan},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1e-999", 0},
      {"\u00A012\u3000", 12},  // Unicode white space is trimmed too
  };
  for (const Case& c : cases) {
    const double v = parse_decimal_text(c.text);
    // NaN compares unequal even to itself, so these rows need isnan; the others, infinities
    // included, must match exactly.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
    } else {
      EXPECT_EQ(v, c.expected) << c.text;
    }
  }
}

TEST(DecimalText, ListSplitsAtEveryBackslash) {
  EXPECT_EQ(parse_decimal_list(""), std::vector<double>{});
  EXPECT_EQ(parse_decimal_list("0.5\\0.5"), (std::vector<double>{0.5, 0.5}));
  // Two backslashes make three entries, and the empty ones at the ends read as 0, whereas wholly
  // empty text above gives no entries.
  EXPECT_EQ(parse_decimal_list("\\1\\"), (std::vector<double>{0, 1, 0}));
  // A bad entry keeps its place as NaN, so later indexes do not shift.
  const std::vector<double> bad = parse_decimal_list("1\\x");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_TRUE(std::isnan(bad[1]));
}

TEST(DecimalText, FormsIgnoreTheLocale) {
  // A locale with a decimal comma, where the process has one.
  const char* comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(format_fixed(0.7, 4), "0.7000");
  EXPECT_EQ(format_fixed(-0.0, 3), "-0.000");
  EXPECT_EQ(format_fixed(-1, 3), "-1.000");
  EXPECT_EQ(format_shortest(3.0), "3");
  EXPECT_EQ(format_shortest(12.5), "12.5");
  EXPECT_EQ(format_shortest(1e21), "1000000000000000000000");
  // The locale belongs to the whole process, so it is put back; a null result means that it was
  // never changed.
  if (comma != nullptr) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace lumivane::core::dicom
