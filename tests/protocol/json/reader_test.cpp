/*
 * Checks the JSON reader on faults and their positions, number kinds, string escapes, nesting,
 * repeated keys and skipped values. Most tests go through parse and compare the exact reason text.
 * The skipping test drives a TextReader directly, because it also has to see where the reader
 * stands afterwards. Skipping reports the same reasons as parsing, but it is not held to the
 * nesting limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "protocol/json/json.h"

namespace lumivane::json {
namespace {

// Success becomes "ok", so a text that is accepted by mistake shows up as a plain mismatch instead
// of an access to a missing error.
std::string reason_of(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("ok") : v.error().reason;
}

TEST(TextSyntax, EachFaultHasItsReason) {
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {"[1", "EOF while parsing a list"},
      {"[1,", "EOF while parsing a value"},
      {"{", "EOF while parsing an object"},
      {R"({"a")", "EOF while parsing an object"},
      {R"({"a":)", "EOF while parsing a value"},
      {R"("abc)", "EOF while parsing a string"},
      {R"("\u12)", "EOF while parsing a string"},
      {"[1,]", "trailing comma"},
      {R"({"a":1,})", "trailing comma"},
      {"[1]x", "trailing characters"},
      {"1 2", "trailing characters"},
      {"[1 2]", "expected `,` or `]`"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {R"({"a" 1})", "expected `:`"},
      {"{1:1}", "key must be a string"},
      {"[,1]", "expected value"},
      {"+1", "expected value"},
      {".5", "expected value"},
      {"'a'", "expected value"},
      {"tru", "EOF while parsing a value"},
      {"trux", "expected ident"},
      {"nul1", "expected ident"},
      {"01", "invalid number"},
      {"-", "EOF while parsing a value"},
      {"-a", "invalid number"},
      {"1.", "EOF while parsing a value"},
      {"1.a", "invalid number"},
      {"1e", "EOF while parsing a value"},
      {"1e+x", "invalid number"},
      {"1e309", "number out of range"},
      {"-1e99999999999999999999", "number out of range"},
      {R"("\x")", "invalid escape"},
      {R"("\u12G4")", "invalid escape"},
      {R"("\ud800")", "unexpected end of hex escape"},
      {R"("\ud800\n")", "unexpected end of hex escape"},
      {R"("\udc00")", "lone leading surrogate in hex escape"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape"},
      {std::string("\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {std::string("\"a\nb\""), "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xff\"", "invalid unicode code point"},
      {"\"\xc0\xaf\"", "invalid unicode code point"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point"},
      {"\"\xe6\x97\"", "invalid unicode code point"},
      {"\xef\xbb\xbf{}", "expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(c.text), c.reason) << c.text;
}

TEST(TextSyntax, FailuresCarryLineAndColumn) {
  auto v = parse("[1,\n 2,]");
  ASSERT_FALSE(v);
  // The column counts from 1 on the failing line: space, 2, comma, then the bracket at 4. Empty
  // input has no character to point at and reports column 0.
  EXPECT_EQ(v.error().message(), "trailing comma at line 2 column 4");
  EXPECT_EQ(parse("").error().message(), "EOF while parsing a value at line 1 column 0");
  // The carriage return does not start a line of its own, and a tab counts as one column, so x is
  // at column 3.
  EXPECT_EQ(parse("[1]\r\n\t x").error().message(), "trailing characters at line 2 column 3");
}

TEST(TextSyntax, NumbersKeepTheKindTheyAreWrittenIn) {
  // Whole numbers are u64, or i64 when negative, until they no longer fit; one step beyond either
  // range gives a float. A fraction or exponent makes a float even when the value is whole, as in
  // 2e0. "-0" is a float because an integer would lose the sign. Values too small for a double
  // become zero, not an error.
  const struct {
    const char* text;
    Value::Kind kind;
    double value;
  } cases[] = {
      {"0", Value::Kind::u64, 0},
      {"18446744073709551615", Value::Kind::u64, 18446744073709551615.0},
      {"18446744073709551616", Value::Kind::f64, 18446744073709551616.0},
      {"-1", Value::Kind::i64, -1},
      {"-9223372036854775808", Value::Kind::i64, -9223372036854775808.0},
      {"-9223372036854775809", Value::Kind::f64, -9223372036854775809.0},
      {"-0", Value::Kind::f64, -0.0},
      {"2.0", Value::Kind::f64, 2},
      {"2e0", Value::Kind::f64, 2},
      {"1E+2", Value::Kind::f64, 100},
      {"123e-10000000", Value::Kind::f64, 0},
      {"-1e-400", Value::Kind::f64, -0.0},
      {"0e99999999999", Value::Kind::f64, 0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->to_f64(), c.value) << c.text;
  }
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  // The table cannot prove the sign, since -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
}

TEST(TextSyntax, StringsResolveEscapesToUtf8) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC\ud834\udd1e\u0000z")");
  ASSERT_TRUE(v);
  // The 18 bytes are nine single characters, then 2 for U+00E9, 3 for U+20AC and 4 for the
  // surrogate pair, which joins into one character. The escaped zero must stay a byte inside the
  // string and not end it.
  EXPECT_EQ(v->as_string(),
            std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", 18) +
                std::string(1, '\0') + "z");
}

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(NestingBudget, AllowsOneHundredTwentySevenLevels) {
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(reason_of(nested(128)), "recursion limit exceeded");
  // These brackets are never closed, yet the reason is the limit and not the end of input, so the
  // reader stops at the depth fault and does not go on through the text.
  EXPECT_EQ(reason_of(std::string(100000, '[')), "recursion limit exceeded");
  std::string objects;
  // Objects count toward the same limit as arrays.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_EQ(reason_of(objects), "recursion limit exceeded");
}

TEST(ParsedObjects, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json(*v), R"({"a":3,"b":2})");

  // Large objects take the sorting path.
  std::string text = "{";
  // Each key appears twice, 20 apart: k0 holds 0 and then 20, k19 holds 19 and then 39. With the
  // final member that leaves 21 distinct keys, and the later values must win while the first
  // places stay.
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  text += "\"last\":true}";
  v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 21u);
  EXPECT_EQ(o.begin()->key, "k0");
  EXPECT_EQ(o.find("k0")->as_u64(), 20u);
  EXPECT_EQ(o.find("k19")->as_u64(), 39u);
  EXPECT_EQ((o.end() - 1)->key, "last");
}

TEST(ParsedObjects, SwapRemoveMovesTheLastMemberIntoThePlace) {
  // The last member fills the gap, so removing a from a, b, c, d leaves d, b, c. Order is
  // therefore not kept. Removing the last member moves nothing, and a key that is not there
  // changes nothing.
  const struct {
    const char* key;
    const char* after;
  } cases[] = {
      {"a", R"({"d":4,"b":2,"c":3})"},
      {"c", R"({"a":1,"b":2,"d":4})"},
      {"d", R"({"a":1,"b":2,"c":3})"},
      {"x", R"({"a":1,"b":2,"c":3,"d":4})"},
  };
  for (const auto& c : cases) {
    auto v = parse(R"({"a":1,"b":2,"c":3,"d":4})");
    ASSERT_TRUE(v);
    // The result tells whether a member was removed, which is true for each key except x.
    EXPECT_EQ(v->as_object().swap_remove(c.key), std::string_view(c.key) != "x");
    EXPECT_EQ(to_json(*v), c.after) << c.key;
  }
  Object empty;
  EXPECT_FALSE(empty.swap_remove("a"));
}

TEST(SkipValue, SkipsDeepValuesWithFullChecks) {
  // This is far deeper than the 127 levels that parse accepts.
  const std::string deep =
      std::string(100000, '[') + "{\"x\":[1,2.5e3,\"s\",null,true,{}]}" + std::string(100000, ']');
  const std::string text = deep + " 7";
  TextReader ok(text);
  EXPECT_TRUE(ok.skip_value());
  // The reader must stand just after the skipped value, with the space passed over.
  EXPECT_EQ(ok.peek(), '7');

  const struct {
    std::string text;
    const char* reason;
  } bad[] = {
      {std::string(5000, '[') + "1,]" + std::string(4999, ']'), "trailing comma"},
      {"[1 2]", "expected `,` or `]`"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {R"({"a" 1})", "expected `:`"},
      {"{1:2}", "key must be a string"},
      {R"({"a":1,2:3})", "key must be a string"},
      {"[\"\xff\"]", "invalid unicode code point"},
      {"[1e999]", "number out of range"},
      {"[01]", "invalid number"},
      {std::string(3000, '['), "EOF while parsing a list"},
      {"{", "EOF while parsing an object"},
      {"[tru]", "expected ident"},
  };
  for (const auto& c : bad) {
    TextReader r(c.text);
    EXPECT_FALSE(r.skip_value());
    // The message is cut to 40 characters so that a failing deep case does not print thousands of
    // brackets.
    EXPECT_EQ(r.error().reason, c.reason) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace lumivane::json
