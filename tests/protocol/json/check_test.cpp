/*
 * Checks that a record which could not be read back from its own JSON is refused, with a reason
 * and the path to the bad value. Each failure case starts from a valid document and spoils one
 * place in it. The other tests cover the nesting limit, the conversion of records to raw values,
 * and reading a list of rows where some do not fit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocol/json/json.h"
#include "sample_records.h"
#include "tests/support/numbers.h"

namespace lumivane::json {
namespace {

using sample::Display;
using sample::Doc;
using sample::View;

using lumivane::testing::kNaN;

// Depth 1 is an empty array and each pass wraps the result once more, so a depth of 3 gives
// [[[]]]. The inner value is moved, not copied, which keeps large depths cheap.
Value deep_array(int depth) {
  Value v = Value(Array{});
  for (int i = 1; i < depth; ++i) {
    Array outer;
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  return v;
}

Doc valid_doc() {
  Doc doc;
  doc.version = 1;
  // The entry has a display, and its copy becomes items[1], so the cases below can reach through
  // `display` without checking it first.
  doc.views["k"] = View{{"1", "2", "3", 1}, Display{400, 40, 1, {0, 0}, 0, false, false, false}};
  doc.items = {View{}, doc.views["k"]};
  doc.extras = {Value(), Value(std::string("x"))};
  return doc;
}

TEST(Check, NamesWhatWouldNotReadBackAndWhere) {
  // The paths join fields with dots, list positions as [1] and map keys as quoted text in
  // brackets. A key that is not UTF-8 cannot be shown that way, so the path stops at the object
  // that holds it.
  const struct {
    const char* name;
    void (*spoil)(Doc&);
    const char* reason;
  } cases[] = {
      {"float in a map entry", [](Doc& d) { d.views["k"].display->zoom = kNaN; },
       "non-finite number at `views[\"k\"].display.zoom`"},
      {"float in a fixed array", [](Doc& d) { d.items[1].display->pan[1] = -HUGE_VAL; },
       "non-finite number at `items[1].display.pan[1]`"},
      {"text", [](Doc& d) { d.items[0].target.studyUID = "\xC3"; },
       "text that is not UTF-8 at `items[0].target.studyUID`"},
      {"map key", [](Doc& d) { d.views["\xFF"] = View{}; }, "a key that is not UTF-8 at `views`"},
      {"enumerator", [](Doc& d) { d.screen = static_cast<sample::Screen>(2); },
       "unknown enumerator at `screen`"},
      {"present raw null", [](Doc& d) { d.scanReview = Value(); },
       "null held as a present value at `scanReview`"},
      {"raw float",
       [](Doc& d) {
         d.extras[1] = Value(Array{Value(1.0), Value(kNaN)});
       },
       "non-finite number at `extras[1][1]`"},
      {"raw member",
       [](Doc& d) {
         Object o;
         // The quote in this key must appear escaped in the reported path.
         o.insert_or_assign("a\"b", Value(std::string("\x80")));
         d.extras[0] = Value(std::move(o));
       },
       "text that is not UTF-8 at `extras[0][\"a\\\"b\"]`"},
      {"raw key",
       [](Doc& d) {
         Object o;
         o.insert_or_assign("\xC0", Value());
         d.scanReview = Value(std::move(o));
       },
       "a key that is not UTF-8 at `scanReview`"},
  };
  // Without this check, a fault in the shared document could be taken for the fault of a case.
  ASSERT_TRUE(check(valid_doc()));
  for (const auto& c : cases) {
    Doc doc = valid_doc();
    c.spoil(doc);
    auto checked = check(doc);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().reason, c.reason) << c.name;
    // Converting must refuse for the same reason as checking.
    EXPECT_EQ(to_value(doc).error().reason, c.reason) << c.name;
  }
}

TEST(Check, NestingStopsWhereTheReaderWould) {
  // The document takes one level, as it does in the reader: 126 raw levels read back.
  Doc doc = valid_doc();
  doc.scanReview = deep_array(126);
  ASSERT_TRUE(check(doc));
  ASSERT_TRUE(from_json<Doc>(to_json(doc)));
  // With the level of the document itself this makes 128, one more than the reader takes.
  doc.scanReview = deep_array(127);
  EXPECT_FALSE(from_json<Doc>(to_json(doc)));
  EXPECT_TRUE(
      check(doc).error().reason.starts_with("nesting deeper than 127 levels at `scanReview[0][0]"));
  doc.scanReview = deep_array(5000);
  EXPECT_FALSE(check(doc));
}

TEST(ToValue, WritesBackToTheSameTextWithNumberKindsKept) {
  Doc doc = valid_doc();
  doc.scanReview = *parse(R"({"b":1,"a":[2.5,-3,"x"]})");
  auto value = to_value(doc);
  ASSERT_TRUE(value) << value.error().reason;
  EXPECT_EQ(to_json(*value), to_json(doc));
  // Number kinds follow the field types: the version is an integer, but the width stays a float
  // although 400 is whole.
  EXPECT_EQ(value->as_object().find("version")->kind(), Value::Kind::u64);
  const Value& display =
      *value->as_object().find("views")->as_object().find("k")->as_object().find("display");
  EXPECT_EQ(display.as_object().find("width")->kind(), Value::Kind::f64);
  EXPECT_EQ(from_value<Doc>(*value), doc);
}

TEST(ReadRows, KeepsTheRowsThatReadInOrder) {
  const View a{{"a", "b", "c", 1}, std::nullopt};
  const View b{{"d", "e", "f", 2}, std::nullopt};
  // The second row has no target and the third is null. Both are dropped without an error, and the
  // rows around them keep their order.
  const std::vector<Value> rows = {*to_value(a), *parse(R"({"display":null})"), Value(),
                                   *to_value(b)};
  EXPECT_EQ(read_rows<View>(rows), (std::vector<View>{a, b}));
  EXPECT_TRUE(read_rows<View>({}).empty());
}

}  // namespace
}  // namespace lumivane::json
