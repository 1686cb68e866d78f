/*
 * Checks that JSON text turns into records, or into an exact reason for refusal, along two paths:
 * straight from the text, and through the value the text parses to. The `reasons` helper runs both
 * paths on one input, and a large table compares the results with expected strings, so a row can
 * state that the paths disagree. Small builders splice one odd member into otherwise valid text.
 * The remaining tests cover error positions, trailing text, the nesting limit, round trips,
 * repeated keys and non-finite numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/json/json.h"
#include "sample_records.h"

namespace lumivane::json {
namespace {

using sample::Display;
using sample::Doc;
using sample::Ref;
using sample::Strict;
using sample::View;

// Reads `text` as a T through both readers: straight from the text, and from the value
// that the text parses to. Returns "ok" or the reason.
template <class T>
std::pair<std::string, std::string> reasons(std::string_view text) {
  // The direct read is finished and its outcome stored before `parse` runs, so text that does not
  // even parse still reports what the text reader said about it.
  auto direct = from_json<T>(text);
  std::string from_text = direct ? "ok" : direct.error().reason;
  auto parsed = parse(text);
  // The prefix tells a failure of `parse` from a failure of `from_value`. For
  // `{"frame":1,"frame":[}` the pair is "duplicate field `frame`" and "unparsed: expected value".
  if (!parsed) return {from_text, "unparsed: " + parsed.error().reason};
  auto via_value = from_value<T>(*parsed);
  return {from_text, via_value ? "ok" : via_value.error().reason};
}

// A complete, valid `Ref`. Rows add a member with `insert(1, ...)`, which lands just after the
// opening brace, so the inserted text has to end in a comma.
constexpr const char* kRef = R"({"studyUID":"1","seriesUID":"2","instanceUID":"3","frame":4})";
const std::string kDisplay = R"({"width":40,"center":20,"zoom":1,"pan":[0,0],"rotation":0,)"
                             R"("invert":false,"flipH":false,"flipV":false})";

// `frame` is pasted in as raw JSON rather than passed as an integer, so spellings such as `2e0`
// and `-0`, and numbers too large for 32 bits, reach the readers unchanged.
std::string ref_with_frame(const std::string& frame) {
  return R"({"studyUID":"1","seriesUID":"2","instanceUID":"3","frame":)" + frame + "}";
}
// `width` is raw JSON too: `"\"3\""` produces a JSON string and `"3"` a number. The other members
// are valid, so a refusal can come from the width alone.
std::string display_with_width(const std::string& width) {
  return R"({"width":)" + width +
         R"(,"center":0,"zoom":1,"pan":[0,0],"rotation":0,)"
         R"("invert":false,"flipH":false,"flipV":false})";
}
// `members` follows `"offset":0` directly, so it must start with a comma or be empty. The base
// leaves out `scanReview` and `extras`, the two members a `Doc` can do without.
std::string doc_with(const std::string& members) {
  return R"({"version":1,"screen":"viewer","views":{},"items":[],"active":0,"offset":0)" + members +
         "}";
}

// `got` is filled while the table is being built, so both readers have already run on all the rows
// before the first comparison is made.
struct Case {
  std::string name;
  std::pair<std::string, std::string> got;
  std::string text_reason;
  std::string value_reason;  // empty: the same as text_reason
};

// The readers part ways where the text reader stops at the first trouble but `parse` has already
// taken in the whole text. With a repeated `frame`, the text reader refuses the second key; the
// parsed value holds one `frame`, so reading goes on until `seriesUID` is found missing. With nine
// elements for `Display`, the text reader takes eight and calls the rest trailing characters,
// while the value reader knows the length and reports 9.
TEST(RecordReaders, ReasonTextsOfBothReaders) {
  // Number rows sit on the edges of their types: 4294967295 is the largest u32 and 4294967296 is
  // one too many. 18446744073709551616 is 2^64, which no 64-bit integer holds, so it is reported
  // as floating point. Many rows give a fragment such as `{"active":256}`: a bad value is reported
  // when it is met, before missing fields are looked for.
  const Case cases[] = {
      // kinds of numbers
      {"f64 from integer", reasons<Display>(display_with_width("3")), "ok", ""},
      {"f64 from string", reasons<Display>(display_with_width("\"3\"")),
       R"(invalid type: string "3", expected f64)", ""},
      {"f64 from null", reasons<Display>(display_with_width("null")),
       "invalid type: null, expected f64", ""},
      {"u32 max", reasons<Ref>(ref_with_frame("4294967295")), "ok", ""},
      {"u32 zero", reasons<Ref>(ref_with_frame("0")), "ok", ""},
      {"u32 from 2.0", reasons<Ref>(ref_with_frame("2.0")),
       "invalid type: floating point `2.0`, expected u32", ""},
      {"u32 from 2e0", reasons<Ref>(ref_with_frame("2e0")),
       "invalid type: floating point `2.0`, expected u32", ""},
      {"u32 from -1", reasons<Ref>(ref_with_frame("-1")),
       "invalid value: integer `-1`, expected u32", ""},
      {"u32 from -0", reasons<Ref>(ref_with_frame("-0")),
       "invalid type: floating point `-0.0`, expected u32", ""},
      {"u32 overflow", reasons<Ref>(ref_with_frame("4294967296")),
       "invalid value: integer `4294967296`, expected u32", ""},
      {"u32 beyond u64", reasons<Ref>(ref_with_frame("18446744073709551616")),
       "invalid type: floating point `1.8446744073709552e+19`, expected u32", ""},
      {"u8 overflow", reasons<Doc>(R"({"active":256})"),
       "invalid value: integer `256`, expected u8", ""},
      {"i64 overflow",
       reasons<Doc>(R"({"version":1,"screen":"viewer","views":{},"items":[],"active":0,)"
                    R"("offset":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64", ""},
      {"i64 min",
       reasons<Doc>(R"({"version":1,"screen":"viewer","views":{},"items":[],"active":0,)"
                    R"("offset":-9223372036854775808})"),
       "ok", ""},
      {"text from number", reasons<Ref>(R"({"studyUID":5})"),
       "invalid type: integer `5`, expected a string", ""},
      {"boolean from 1", reasons<Display>(R"({"invert":1})"),
       "invalid type: integer `1`, expected a boolean", ""},
      {"boolean from string", reasons<Display>(R"({"invert":"true"})"),
       R"(invalid type: string "true", expected a boolean)", ""},
      // presence
      {"missing: first in field order", reasons<Ref>(R"({"frame":1,"seriesUID":"x"})"),
       "missing field `studyUID`", ""},
      {"duplicate key", reasons<Ref>(R"({"frame":1,"frame":1,"studyUID":"1"})"),
       "duplicate field `frame`", "missing field `seriesUID`"},
      {"duplicate before its malformed value", reasons<Ref>(R"({"frame":1,"frame":[})"),
       "duplicate field `frame`", "unparsed: expected value"},
      {"unknown key skipped",
       reasons<Ref>(std::string(kRef).insert(1, R"("sopUID":{"a":[[[{}]]]},)")), "ok", ""},
      {"malformed unknown value", reasons<Ref>(R"({"x":[1,},"frame":1})"), "expected value",
       "unparsed: expected value"},
      {"refused unknown key", reasons<Strict>(R"({"id":"q1","extra":1,"note":null,"value":1})"),
       "unknown field `extra`, expected one of `id`, `note`, `value`", ""},
      {"required nullable missing", reasons<Strict>(R"({"id":"q1","value":1})"),
       "missing field `note`", ""},
      {"required nullable null", reasons<Strict>(R"({"id":"q1","note":null,"value":1})"), "ok", ""},
      {"optional null", reasons<View>(std::string(R"({"display":null,"target":)") + kRef + "}"),
       "ok", ""},
      {"defaulted absent", reasons<Doc>(doc_with("")), "ok", ""},
      {"defaulted null", reasons<Doc>(doc_with(R"(,"extras":null)")),
       "invalid type: null, expected a sequence", ""},
      {"list from null", reasons<Doc>(R"({"items":null})"),
       "invalid type: null, expected a sequence", ""},
      {"map from array", reasons<Doc>(R"({"views":[]})"), "invalid type: sequence, expected a map",
       ""},
      {"record from string", reasons<Display>(R"("x")"),
       R"(invalid type: string "x", expected struct Display)", ""},
      {"record from null", reasons<View>("null"), "invalid type: null, expected struct SavedView",
       ""},
      // array form
      {"display array", reasons<Display>("[1,2,3,[4,5],6,true,false,true]"), "ok", ""},
      {"display short", reasons<Display>("[1,2,3,[4,5],6,true,false]"),
       "invalid length 7, expected struct Display with 8 elements", ""},
      {"display long", reasons<Display>("[1,2,3,[4,5],6,true,false,true,9]"), "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {"display trailing comma", reasons<Display>("[1,2,3,[4,5],6,true,false,true,]"),
       "trailing comma", "unparsed: trailing comma"},
      {"view of target only", reasons<View>(std::string("[") + kRef + "]"), "ok", ""},
      {"view with null display", reasons<View>(std::string("[") + kRef + ",null]"), "ok", ""},
      {"empty view", reasons<View>("[]"),
       "invalid length 0, expected struct SavedView with 2 elements", ""},
      {"may-end field passed over", reasons<Doc>("[1]"),
       "invalid length 2, expected struct Doc with 8 elements", ""},
      // fixed-length arrays
      {"point of one", reasons<Display>(R"({"pan":[1]})"),
       "invalid length 1, expected an array of length 2", ""},
      {"point of three", reasons<Display>(R"({"pan":[1,2,3]})"), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"point from number", reasons<Display>(R"({"pan":1})"),
       "invalid type: integer `1`, expected an array of length 2", ""},
      // enumerations
      {"enum by name", reasons<Doc>(R"({"screen":"Viewer"})"),
       "unknown variant `Viewer`, expected `library` or `viewer`", ""},
      {"enum as object",
       reasons<Doc>(R"({"version":1,"screen":{"viewer":null},"views":{},"items":[],"active":0,)"
                    R"("offset":0})"),
       "ok", ""},
      {"enum object with value", reasons<Doc>(R"({"screen":{"viewer":1}})"),
       "invalid type: integer `1`, expected unit", ""},
      // In text the object must close after its one member; a parsed object is counted.
      {"enum empty object", reasons<Doc>(R"({"screen":{}})"), "expected value",
       "invalid value: map, expected map with a single key"},
      {"enum two keys", reasons<Doc>(R"({"screen":{"viewer":null,"library":null}})"),
       "expected value", "invalid value: map, expected map with a single key"},
      {"enum same key twice",
       reasons<Doc>(R"({"version":1,"screen":{"viewer":null,"viewer":null},"views":{},)"
                    R"("items":[],"active":0,"offset":0})"),
       "expected value", "ok"},
      {"enum comma before brace", reasons<Doc>(R"({"screen":{"viewer":null,}})"), "expected value",
       "unparsed: trailing comma"},
      {"enum object unclosed", reasons<Doc>(R"({"screen":{"viewer":null)"),
       "EOF while parsing an object", "unparsed: EOF while parsing an object"},
      {"enum from number", reasons<Doc>(R"({"screen":1})"),
       "invalid type: integer `1`, expected string or map", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.first, c.text_reason) << c.name << " (text reader)";
    // An empty `value_reason` falls back to `text_reason`, so a second string is needed just for
    // rows where the readers differ.
    EXPECT_EQ(c.got.second, c.value_reason.empty() ? c.text_reason : c.value_reason)
        << c.name << " (value reader)";
  }
}

TEST(RecordReaders, TextFailuresNameTheirPlace) {
  auto r = from_json<Ref>(R"({"frame":1,"frame":2})");
  ASSERT_FALSE(r);
  // Counting from 1, the second key fills columns 12 to 18 and column 19 is the colon after it.
  // The repeat is therefore reported from the key, before its value is read.
  EXPECT_EQ(r.error().message(), "duplicate field `frame` at line 1 column 19");
}

TEST(RecordReaders, WholeTextMayEndOnlyInWhitespace) {
  // These are the four whitespace characters JSON allows. Below, a second complete record after a
  // space is still refused, because a text holds one value.
  EXPECT_TRUE(from_json<Ref>(std::string(kRef) + " \n\t\r "));
  auto r = from_json<Ref>(std::string(kRef) + " " + kRef);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "trailing characters");
}

TEST(RecordReaders, NestingBudgetCountsRecordsListsAndRawValues) {
  // Doc (1) > scanReview raw arrays: 126 more levels are fine, 127 are one too many.
  auto doc_with_depth = [](int raw) {
    // `raw` opening brackets followed by as many closing ones make lists nested `raw` deep. With
    // the level taken by `Doc`, 126 gives 127 levels and passes; 127 gives 128 and fails.
    return R"({"scanReview":)" + std::string(raw, '[') + std::string(raw, ']') +
           R"(,"version":1,"screen":"viewer","views":{},"items":[],"active":0,"offset":0})";
  };
  EXPECT_TRUE(from_json<Doc>(doc_with_depth(126)));
  EXPECT_EQ(from_json<Doc>(doc_with_depth(127)).error().reason, "recursion limit exceeded");
  // An unknown key's value does not count.
  std::string deep = std::string(kRef).insert(
      1, R"("x":)" + std::string(1000, '[') + std::string(1000, ']') + ",");
  EXPECT_TRUE(from_json<Ref>(deep));
}

// The values are picked for being easy to lose: an empty map key, a view without a display, a
// number written with an exponent, text with a non-ASCII letter and a newline, the largest u8 and
// a negative offset.
TEST(RecordReaders, RoundTripKeepsEveryField) {
  Doc doc;
  doc.version = 7;
  doc.scanReview = *parse(R"({"state":"paused","batches":[1,2.5,"x",null]})");
  doc.screen = sample::Screen::viewer;
  View view{{"1.2.840", "1.2.840.1", "1.2.840.1.1", 3},
            Display{400, 40, 1.25, {-3.5, 1e-7}, 90, true, true, false}};
  doc.views["z"] = view;
  doc.views[""] = View{};
  doc.items = {view, View{}};
  doc.extras = {Value(), Value(std::string("é\n"))};
  doc.active = 255;
  doc.offset = -42;
  const std::string text = to_json(doc);
  auto back = from_json<Doc>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, doc);
  auto value = parse(text);
  ASSERT_TRUE(value);
  auto from_parsed = from_value<Doc>(*value);
  ASSERT_TRUE(from_parsed) << from_parsed.error().message();
  EXPECT_EQ(*from_parsed, doc);
  // The parsed value must write the same bytes as the record did. That needs member order kept,
  // and also the kind of number: the width is written as `400.0` and must not come back as `400`.
  EXPECT_EQ(to_json(*value), text);
}

// `parse` accepts the repeated `frame` and the later value, 9, replaces 1. `from_json` on such
// text would fail with a duplicate field instead.
TEST(RecordReaders, ValueWithRepeatedKeyReadsTheLastValue) {
  auto value = parse(R"({"studyUID":"a","seriesUID":"b","instanceUID":"c","frame":1,"frame":9})");
  ASSERT_TRUE(value);
  auto ref = from_value<Ref>(*value);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->frame, 9u);
}

// Writing never fails on infinity, but the result is one-way: `null` is not an f64, so the whole
// record is refused when read back.
TEST(RecordReaders, NonFiniteFloatIsWrittenAsNullAndDoesNotReadBack) {
  Display d;
  d.zoom = std::numeric_limits<double>::infinity();
  const std::string text = to_json(d);
  EXPECT_NE(text.find(R"("zoom":null)"), std::string::npos);
  EXPECT_EQ(from_json<Display>(text).error().reason, "invalid type: null, expected f64");
}

}  // namespace
}  // namespace lumivane::json
