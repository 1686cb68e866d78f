/*
 * Pins down the exact text the JSON writer produces, first for single numbers and strings, then
 * for whole records and raw values. Number tests call the append functions on an empty string;
 * record tests go through `to_json`, which brings in field order, presence rules and number forms
 * together. Some results are also read back, to show that the digits written are enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/json/json.h"
#include "sample_records.h"

namespace lumivane::json {
namespace {

std::string float_text(double v) {
  std::string s;
  append_float(s, v);
  return s;
}

// Plain form runs from 0.00001 up to, but not including, 1e16; outside that range an exponent is
// used. Whole values keep `.0`, so they read back as floating point rather than integers. Negative
// zero keeps its sign.
TEST(FloatRule, WritesPlainOrExponentForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {512.0, "512.0"},
      {512.25, "512.25"},
      {0.5, "0.5"},
      {-40.0, "-40.0"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {2.5e-7, "2.5e-7"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-1e-7, "-1e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// The comparison is exact, not approximate: 0.1 + 0.2 must come back as 0.30000000000000004, and
// the smallest subnormal must not become zero.
TEST(FloatRule, ShortestDigitsReadBack) {
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 6.02214076e23, 4.9406564584124654e-324,
                   0.30000000000000004, 123.456e-300}) {
    auto back = from_json<double>(float_text(v));
    ASSERT_TRUE(back) << float_text(v);
    EXPECT_EQ(*back, v) << float_text(v);
  }
}

// 2^53 is 9007199254740992. One less is written as an integer; 2^53 itself falls back to the float
// form with `.0`. Negative zero loses its sign here and becomes `0`.
TEST(CompactNumber, WholeValuesBelowTwoTo53AreIntegers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12.0, "12"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_compact_number(s, c.value);
    EXPECT_EQ(s, c.text);
  }
}

// Widening 0.1f to double first would give 0.10000000149011612, so floats need a function that
// looks for the shortest digits in single precision.
TEST(FloatRule, SinglePrecisionKeepsItsOwnShortestDigits) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.25f, "0.25"},
      {0.0f, "0.0"},
      {1.0f, "1.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-6f, "1e-6"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_float32(s, c.value);
    EXPECT_EQ(s, c.text);
  }
  EXPECT_EQ(from_json<float>("0.1"), 0.1f);
  // 1e39 is above the largest float, about 3.4e38, and is refused instead of turning into
  // infinity.
  EXPECT_FALSE(from_json<float>("1e39"));
}

TEST(Writer, EscapesOnlyWhatJsonNeeds) {
  std::string s;
  // The length 16 counts the bytes up to `\xa9`. The zero byte is added separately, to show that
  // it is escaped and does not end the string.
  append_string(s,
                std::string("a\"b\\c\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 16) + std::string(1, '\0'));
  EXPECT_EQ(s, R"("a\"b\\c\b\t\n\f\r\u0001\u001f/)"
               "\x7f\xc3\xa9"
               R"(\u0000")");
}

TEST(Writer, RecordsAreCompactInFieldOrder) {
  sample::View view{{"1.2", "1.2.3", "1.2.3.4", 1}, std::nullopt};
  EXPECT_EQ(
      to_json(view),
      R"({"target":{"studyUID":"1.2","seriesUID":"1.2.3","instanceUID":"1.2.3.4","frame":1}})");
  view.display = sample::Display{40, -20, 1.5, {0, 0.25}, 90, true, false, true};
  EXPECT_EQ(to_json(view),
            R"({"target":{"studyUID":"1.2","seriesUID":"1.2.3","instanceUID":"1.2.3.4","frame":1},)"
            R"("display":{"width":40.0,"center":-20.0,"zoom":1.5,"pan":[0.0,0.25],"rotation":90.0,)"
            R"("invert":true,"flipH":false,"flipV":true}})");

  // "b" goes in before "a", so the order found in the text comes from the map and not from
  // insertion.
  sample::Doc doc;
  doc.views["b"] = view;
  doc.views["a"] = sample::View{};
  const std::string text = to_json(doc);
  // Absent optional written as null, maps in key order, empty lists as [].
  EXPECT_EQ(text.substr(0, 44), R"({"version":0,"scanReview":null,"screen":"lib)");
  EXPECT_LT(text.find(R"("a":)"), text.find(R"("b":)"));
  EXPECT_NE(text.find(R"("items":[],"extras":[],"active":0,"offset":0})"), std::string::npos);

  sample::Strict strict{"q1", std::nullopt, 512.0};
  EXPECT_EQ(to_json(strict), R"({"id":"q1","note":null,"value":512})");
}

TEST(Writer, RawValuesKeepTheirMemberOrder) {
  auto v = parse(R"({"z":1,"a":[true,null,-2,0.5e1],"m":{"y":"\u00e9","x":{}}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json(*v), R"({"z":1,"a":[true,null,-2,5.0],"m":{"y":"é","x":{}}})");
}

}  // namespace
}  // namespace lumivane::json
