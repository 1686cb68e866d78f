/*
 * Compares the text made from JSON values with what JavaScript's String() gives, a null pointer
 * standing for undefined.
 */
#include "protocol/json/js_string.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"

namespace lumivane::json {
namespace {

TEST(JsStringOfValue, WritesValuesAsStringDoes) {
  EXPECT_EQ(js_string_of_value(nullptr), "undefined");
  // Null is "null" alone but empty inside an array, and nested arrays flatten. The largest integer
  // shows the rounding of a JavaScript number.
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {R"("a \"b\"")", "a \"b\""},
      {"[1, null, [2, 3], \"a\"]", "1,,2,3,a"},
      {"[]", ""},
      {"[[]]", ""},
      {"[{}, true]", "[object Object],true"},
      {"{}", "[object Object]"},
      {"1e21", "1e+21"},
      {"-0.0", "0"},
      {"0.5", "0.5"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709552000"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(js_string_of_value(&*v), c.text) << c.json;
  }
}

}  // namespace
}  // namespace lumivane::json
