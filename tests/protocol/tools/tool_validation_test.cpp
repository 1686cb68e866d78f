/*
 * Runs viewer tool calls through the schema check and the typed read, and compares failure texts,
 * validated arguments and records. Schema problems are collected and joined by line feeds, while
 * the typed read gives one text in its own style, as for 12.0 in an integer field, which the
 * schema lets pass. The later tests call validate_tool_input directly with small schemas. There
 * the caller supplies the path and the error list: messages are added to the list, an empty list
 * means success, and the path must come back unchanged.
 */
#include "protocol/tools/tool_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/json.h"
#include "tests/support/text.h"

namespace lumivane::tools {
namespace {

using json::Value;

// A text that does not parse fails the test here and yields a default Value, so the caller can go
// on without touching an empty result.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

// "ok" when the call passes, else its failure text. A failure is `unknown_tool` exactly
// when the name is no tool.
std::string outcome(std::string_view tool, std::string_view arguments) {
  auto call = parse_viewer_tool(tool, parse(arguments));
  if (call) return "ok";
  // For "Get_viewer_state" both sides of the comparison below are true, since names are matched by
  // exact case; for a listed tool with bad arguments both are false. This catches unknown_tool
  // reported for a known name as well as another kind reported for an unknown one.
  const bool unknown = call.error().kind == ToolCallFailure::Kind::unknown_tool;
  EXPECT_EQ(unknown, find_viewer_tool(tool) == nullptr) << tool << " " << arguments;
  return call.error().message;
}

using lumivane::testing::repeat;

// The tool may be a view because the rows name tools by string literals. The other two own their
// text, as some arguments are joined from temporaries built with repeat().
struct ValidationCase {
  std::string_view tool;
  std::string arguments;
  std::string expected;  // "ok", or the lines joined by line feeds
};

// A missing property is treated as an undefined value and fails the first check of its schema: a
// number reports "expected number, received undefined", an enumeration its list of options. For
// integers the kind is checked before the bounds. So 0.5 is "expected int" although it is also
// below 1, and 9007199254740993, which is 2^53 + 1 and has no exact double, is refused as no int
// rather than as too big.
TEST(ParseViewerTool, Outcomes) {
  // The length limit counts UTF-16 units, which this character makes visible. 200 copies are 800
  // bytes but 400 units and pass a limit of 400; 400 copies are 400 code points but 800 units and
  // fail.
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // The measurement row with several problems shows the order of the lines. Properties are checked
  // in schema order, whatever order they were sent in, so captureId comes before kind. Inside
  // points the items come before the count: [[2,0]] first gives points[0][0] above 1, then one
  // item where two are needed. The missing label follows, and the undeclared key extra comes last.
  // In the list row, 39 repeats plus a final "liver" make 40 items, one over the limit.
  const std::vector<ValidationCase> cases{
      {"get_viewer_state", "{}", "ok"},
      {"get_viewer_state", R"({"x":1})", R"(Unrecognized key: "x")"},
      {"get_viewer_state", R"({"x":1,"y":2})", R"(Unrecognized keys: "x", "y")"},
      {"get_viewer_state", "3", "Invalid input: expected object, received number"},
      {"get_viewer_state", "null", "Invalid input: expected object, received null"},
      {"get_viewer_state", "[]", "Invalid input: expected object, received array"},
      {"no_such_tool", "{}", "Unknown viewer tool."},
      {"Get_viewer_state", "{}", "Unknown viewer tool."},
      // Missing properties fail their type or option check.
      {"step_viewer_slice", R"({"direction":"next"})",
       "Invalid input: expected number, received undefined at count"},
      {"control_scan_review", "{}",
       R"(Invalid option: expected one of "pause"|"resume" at action)"},
      {"control_scan_review", R"({"action":"Pause"})",
       R"(Invalid option: expected one of "pause"|"resume" at action)"},
      // Integers.
      {"navigate_viewer_slice", R"({"slice":12})", "ok"},
      {"navigate_viewer_slice", R"({"slice":0.5})",
       "Invalid input: expected int, received number at slice"},
      {"navigate_viewer_slice", R"({"slice":1.5})",
       "Invalid input: expected int, received number at slice"},
      {"navigate_viewer_slice", R"({"slice":0})", "Too small: expected number to be >=1 at slice"},
      {"navigate_viewer_slice", R"({"slice":-1})", "Too small: expected number to be >=1 at slice"},
      {"navigate_viewer_slice", R"({"slice":100001})",
       "Too big: expected number to be <=100000 at slice"},
      {"navigate_viewer_slice", R"({"slice":9007199254740993})",
       "Invalid input: expected int, received number at slice"},
      {"navigate_viewer_slice", R"({"slice":"3"})",
       "Invalid input: expected number, received string at slice"},
      // A whole float passes the schema but not the typed record.
      {"navigate_viewer_slice", R"({"slice":12.0})",
       "invalid type: floating point `12.0`, expected u32"},
      {"set_viewer_layout", R"({"layout":"compare","activeViewport":2.0})",
       "invalid type: floating point `2.0`, expected u8"},
      {"set_viewer_layout", R"({"layout":"compare","activeViewport":3})",
       "Too big: expected number to be <=2 at activeViewport"},
      // Numbers.
      {"set_viewer_window", R"({"width":1.5,"center":-40})", "ok"},
      {"set_viewer_window", R"({"width":0,"center":-1000001})",
       "Too small: expected number to be >=1 at width\n"
       "Too small: expected number to be >=-1000000 at center"},
      // Points.
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[[0.5,0.5]]})", "ok"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[[0.5,1.5]]})",
       "Too big: expected number to be <=1 at points[0][1]"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[[0.5]]})",
       "Too small: expected array to have exactly 2 items at points[0]"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[[0.5,0.5,0.5]]})",
       "Too big: expected array to have exactly 2 items at points[0]"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[]})",
       "Too small: expected array to have >=1 items at points"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"arrow","label":"Mass","points":[[0,0],[1,1],[0,1]]})",
       "Too big: expected array to have <=2 items at points"},
      // Texts: trimmed before the length check where trimming applies.
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"label","label":" \t\u3000\ufeff ","points":[[0,0]]})",
       "Too small: expected string to have >=1 characters at label"},
      {"update_viewer_annotation", R"({"annotationId":"a1","label":"  ","visible":null})", "ok"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"label","label":")" + repeat(astral, 200) +
           R"(","points":[[0,0]]})",
       "ok"},
      {"create_viewer_annotation",
       R"({"captureId":"c1","kind":"label","label":")" + repeat(astral, 400) +
           R"(","points":[[0,0]]})",
       "Too big: expected string to have <=400 characters at label"},
      {"open_report", R"({"template":")" + repeat("a", 301) + R"("})",
       "Too big: expected string to have <=300 characters at template"},
      {"open_report", R"({"template":""})", "ok"},
      // Nullable properties: null passes, absence does not.
      {"update_viewer_annotation", R"({"annotationId":"a1","label":"","visible":"yes"})",
       "Invalid input: expected boolean, received string at visible"},
      {"update_viewer_annotation", R"({"annotationId":"a1","label":""})",
       "Invalid input: expected boolean, received undefined at visible"},
      {"screen_abdomen", R"({"organ":null})", "ok"},
      {"screen_abdomen", R"({"organ":"spleen"})", "ok"},
      {"capture_series_overview", R"({"count":null,"size":null,"window":null})", "ok"},
      {"capture_series_overview", R"({"count":2,"size":512,"window":{"width":400,"center":40}})",
       "ok"},
      {"capture_series_overview", R"({"count":null,"size":null,"window":{"width":0,"center":40}})",
       "Too small: expected number to be >0 at window.width"},
      {"capture_series_overview", R"({"count":null,"size":null,"window":{"width":400}})",
       "Invalid input: expected number, received undefined at window.center"},
      {"capture_series_overview",
       R"({"count":null,"size":null,"window":{"width":1,"center":2,"level":3}})",
       R"(Unrecognized key: "level" at window)"},
      {"capture_series_overview", R"({"count":2.0,"size":null,"window":null})",
       "invalid type: floating point `2.0`, expected u32"},
      {"capture_series_overview", R"({"count":1,"size":null,"window":null})",
       "Too small: expected number to be >=2 at count"},
      // Patterns: ASCII digits only, and nothing after them.
      {"open_library_study", R"({"studyId":"study-12"})", "ok"},
      {"open_library_study", R"({"studyId":"abc"})",
       R"(Invalid string: must match pattern /^study-\d+$/ at studyId)"},
      {"open_library_study", R"({"studyId":"study-"})",
       R"(Invalid string: must match pattern /^study-\d+$/ at studyId)"},
      {"open_library_study", R"({"studyId":"study-1x"})",
       R"(Invalid string: must match pattern /^study-\d+$/ at studyId)"},
      {"open_library_study", R"({"studyId":"study-1\n"})",
       R"(Invalid string: must match pattern /^study-\d+$/ at studyId)"},
      {"open_library_study", R"({"studyId":"study-\u0661"})",
       R"(Invalid string: must match pattern /^study-\d+$/ at studyId)"},
      {"select_viewer_series", R"({"seriesId":"study-1-series-22"})", "ok"},
      {"select_viewer_series", R"({"seriesId":"study-1-series-"})",
       R"(Invalid string: must match pattern /^study-\d+-series-\d+$/ at seriesId)"},
      {"select_viewer_series", R"({"seriesId":"study--series-2"})",
       R"(Invalid string: must match pattern /^study-\d+-series-\d+$/ at seriesId)"},
      {"select_viewer_series", R"({"seriesId":"study-1-series-2-series-3"})",
       R"(Invalid string: must match pattern /^study-\d+-series-\d+$/ at seriesId)"},
      // Lists.
      {"segment_anatomy", R"({"structures":[]})", "ok"},
      {"segment_anatomy", R"({"structures":[)" + repeat(R"("liver",)", 39) + R"("liver"]})",
       "Too big: expected array to have <=39 items at structures"},
      // Several problems: schema order, unrecognized keys last.
      {"create_viewer_measurement", R"({"extra":1,"kind":"circle","points":[[2,0]],"captureId":5})",
       "Invalid input: expected string, received number at captureId\n"
       R"(Invalid option: expected one of "length"|"angle"|"ellipse" at kind)"
       "\n"
       "Too big: expected number to be <=1 at points[0][0]\n"
       "Too small: expected array to have >=2 items at points\n"
       "Invalid input: expected string, received undefined at label\n"
       R"(Unrecognized key: "extra")"},
      {"start_scan_review",
       R"({"scope":"series","instruction":"  ","windows":"current","mark":true,"measure":1})",
       "Too small: expected string to have >=1 characters at instruction\n"
       "Invalid input: expected boolean, received number at measure\n"
       "Invalid input: expected boolean, received undefined at report"},
  };
  for (const ValidationCase& c : cases) {
    EXPECT_EQ(outcome(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
  }
}

// liver at index 1 is a valid option, so lines are expected for indexes 0 and 2; Liver fails
// because options are compared by exact case.
TEST(ParseViewerTool, EachUnknownStructureGetsItsOwnLine) {
  const std::string text =
      outcome("segment_anatomy", R"({"structures":["brain","liver","Liver"]})");
  // Only the start and the end of the option list are pinned, so options can be added in the
  // middle without changing the test.
  const std::string options = R"(Invalid option: expected one of "liver"|"pancreas"|)";
  const std::size_t split = text.find('\n');
  // Without a line feed split would be npos, and split + 1 below would wrap to 0 and give the
  // whole text as the second line.
  ASSERT_NE(split, std::string::npos) << text;
  const std::string first = text.substr(0, split);
  const std::string second = text.substr(split + 1);
  EXPECT_TRUE(first.starts_with(options)) << first;
  EXPECT_TRUE(first.ends_with(R"(|"lumbar_spine" at structures[0])")) << first;
  EXPECT_TRUE(second.starts_with(options)) << second;
  EXPECT_TRUE(second.ends_with(R"(|"lumbar_spine" at structures[2])")) << second;
  // The last three characters are the index in brackets, [0] and [2]. With those cut off the lines
  // must be equal, so both list the same options, and a third line would also break the equality.
  EXPECT_EQ(first.substr(0, first.size() - 3), second.substr(0, second.size() - 3));
}

TEST(ParseViewerTool, GivesTheValidatedArguments) {
  // The arguments arrive in the reverse of the schema's order, and the label has a byte order mark
  // and spaces in front and an em space, U+2003, behind. The JSON parser decodes the escapes, so
  // the validator sees the characters themselves when it trims both ends.
  auto call = parse_viewer_tool(
      "create_viewer_annotation",
      parse(R"({"points":[[0.25,1]],"label":"\ufeff  Liver lesion\u2003","kind":"label",)"
            R"("captureId":"cap-7"})"));
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->spec->name, "create_viewer_annotation");
  // Schema order, the label trimmed; numbers keep their kinds.
  EXPECT_EQ(json::to_json(call->input),
            R"({"captureId":"cap-7","kind":"label","label":"Liver lesion","points":[[0.25,1]]})");
  // The record carries the trimmed label as well, so it agrees with call->input. The coordinate 1
  // stays a JSON integer in the input but becomes the double 1.0 in the record.
  const auto& mark = std::get<CreateViewerAnnotation>(call->tool);
  EXPECT_EQ(mark.label, "Liver lesion");
  EXPECT_EQ(mark.kind, MarkKind::label);
  EXPECT_EQ(mark.points, (std::vector<Point>{{0.25, 1.0}}));

  // Texts that are not trimmed reach the viewer as sent.
  auto update =
      parse_viewer_tool("update_viewer_annotation",
                        parse(R"({"annotationId":" a1 ","label":" x ","visible":false})"));
  ASSERT_TRUE(update) << update.error().message;
  // Trimming is chosen by tool and property, not by property name alone: the label of
  // create_viewer_annotation is trimmed, and the label of this tool is not.
  EXPECT_EQ(json::to_json(update->input),
            R"({"annotationId":" a1 ","label":" x ","visible":false})");
  EXPECT_EQ(std::get<UpdateViewerAnnotation>(update->tool).visible, false);

  // center is sent first, yet the output has width first, because the result follows the schema's
  // order.
  auto window = parse_viewer_tool("set_viewer_window", parse(R"({"center":40,"width":400})"));
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(json::to_json(window->input), R"({"width":400,"center":40})");
  EXPECT_EQ(std::get<SetViewerWindow>(window->tool).width, 400.0);

  // The hidden tool is called like any other.
  auto overview = parse_viewer_tool("capture_series_overview",
                                    parse(R"({"count":16,"size":null,"window":null})"));
  ASSERT_TRUE(overview) << overview.error().message;
  EXPECT_EQ(std::get<CaptureSeriesOverview>(overview->tool).count, 16u);
  EXPECT_TRUE(overview->spec->hidden_from_chat);
}

// "ok", or the messages joined by line feeds, for `value` at the path "p"; the path
// must come back as it went in.
std::string check(std::string_view schema, std::string_view value) {
  const Value s = parse(schema);
  const Value v = parse(value);
  // Starting from a path of one element makes messages end in " at p"; with an empty path the
  // suffix is left out, as the last test shows. The size check afterwards requires that whatever
  // the validator pushed for nested values has been popped again, on failure too.
  ErrorPath path{std::string_view("p")};
  std::vector<std::string> errors;
  // The returned value is ignored, since this helper is about messages; success is judged by the
  // error list alone. The empty braces mean that no text fields are trimmed.
  validate_tool_input(s, &v, path, errors, {});
  EXPECT_EQ(path.size(), 1u);
  if (errors.empty()) return "ok";
  std::string joined;
  for (const std::string& e : errors) joined += (joined.empty() ? "" : "\n") + e;
  return joined;
}

// An enumeration compares JSON values, so 1 and 1.0 differ, while objects with the same members in
// another order are equal. In a type list null is allowed and the first other type is the one
// checked: 2 against ["string","integer"] fails, although integer is listed. Bounds of the wrong
// kind, such as a minimum of "x" or a maxLength of "3", are skipped, so "abcd" passes. A whole
// float bound counts as its integer: minItems 2.0 refuses an empty array and is printed as 2.
TEST(ValidateToolInput, Keywords) {
  struct C {
    std::string_view schema, value, expected;
  };
  for (const C& c : std::vector<C>{
           // enum equality tells number kinds apart but not key order.
           {R"({"enum":[1]})", "1", "ok"},
           {R"({"enum":[1]})", "1.0", "Invalid option: expected one of 1 at p"},
           {R"({"enum":[1.5,"a",null]})", "1.5", "ok"},
           {R"({"enum":[{"a":1,"b":[2]}]})", R"({"b":[2],"a":1})", "ok"},
           {R"({"enum":[{"a":1}]})", R"({"a":1.0})",
            R"(Invalid option: expected one of {"a":1} at p)"},
           // A type list stands for its first type other than null.
           {R"({"type":["null","integer"],"minimum":3})", "null", "ok"},
           {R"({"type":["null","integer"],"minimum":3})", "2",
            "Too small: expected number to be >=3 at p"},
           {R"({"type":["string","integer"]})", "2",
            "Invalid input: expected string, received number at p"},
           // A list of nothing but null is refused rather than checked for ever.
           {R"({"type":["null"]})", "1",
            "Invalid schema: a type list must name a type other than null at p"},
           {R"({"type":[["null"]]})", "1",
            "Invalid schema: a type list must name a type other than null at p"},
           {R"({"anyOf":[{"type":"null"}]})", "1", "ok"},
           // Bounds are written without a decimal point when whole and below 10^15.
           {R"({"type":"number","maximum":0.5})", "1", "Too big: expected number to be <=0.5 at p"},
           {R"({"type":"number","minimum":1e15})", "0",
            "Too small: expected number to be >=1000000000000000 at p"},
           {R"({"type":"number","minimum":-2.0})", "-3",
            "Too small: expected number to be >=-2 at p"},
           {R"({"type":"number","minimum":"x","maximum":"y"})", "1e300", "ok"},
           {R"({"minItems":2.0,"type":"array"})", "[]",
            "Too small: expected array to have >=2 items at p"},
           {R"({"type":"string","minLength":2,"maxLength":"3"})", R"("abcd")", "ok"},
           // Unknown keywords and types pass the value unchecked.
           {R"({"type":"array","items":{"type":"thing"}})", "[1,{}]", "ok"},
           {R"({"type":"object"})", R"({"a":1})", "ok"},
           {R"({"type":"object","additionalProperties":false})", R"({"a":1})",
            R"(Unrecognized key: "a" at p)"},
           {"true", "5", "ok"},
       }) {
    EXPECT_EQ(check(c.schema, c.value), c.expected) << c.schema << " " << c.value;
  }
}

// Property c has an empty schema and therefore no check that could fail on an absent value; its
// absence gives neither an error nor a key in the result. b allows null through anyOf.
TEST(ValidateToolInput, MissingValueAndPrunedResult) {
  const Value schema = parse(R"({"type":"object","properties":{
      "a":{"type":"integer"},"b":{"anyOf":[{"type":"string"},{"type":"null"}]},"c":{}}})");
  ErrorPath path;
  std::vector<std::string> errors;
  // A null pointer stands for an absent value, which is reported as undefined; a JSON null would
  // be "received null" instead. The message has no path suffix because the path is empty.
  auto missing = validate_tool_input(schema, nullptr, path, errors, {});
  EXPECT_FALSE(missing);
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid input: expected object, received undefined"});

  // Undeclared keys never reach the result, and a property without a type or option
  // check is left out silently when absent.
  errors.clear();
  // z is not declared, but without "additionalProperties":false that is no error and the key is
  // just dropped. The result follows the order of the properties, so a comes before b although b
  // was sent first.
  const Value given = parse(R"({"z":0,"b":null,"a":7})");
  auto pruned = validate_tool_input(schema, &given, path, errors, {});
  EXPECT_TRUE(errors.empty());
  ASSERT_TRUE(pruned);
  // b stays in the result as an explicit null, unlike c, which was not sent.
  EXPECT_EQ(json::to_json(*pruned), R"({"a":7,"b":null})");
  EXPECT_TRUE(path.empty());
}

}  // namespace
}  // namespace lumivane::tools
