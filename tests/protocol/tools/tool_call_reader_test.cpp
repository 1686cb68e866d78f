/*
 * Feeds JSON texts through the parser and read_parsed_tool, then compares either the exact failure
 * text or the record that comes out. The failure table goes through outcome(), which reduces
 * success to "ok", while the record tests call read() and look into the variant. Many calls are
 * built by call() or input_first(), because the order of the two keys changes some failure texts
 * and in one case the verdict. The last test reads a bare input by the tool's position in
 * VIEWER_TOOLS.
 */
#include "protocol/tools/tool_call_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::tools {
namespace {

// A text that is not JSON is recorded as a test failure, and a default Value is read in its place.
// That keeps the helper from dereferencing an empty result, and the caller still gets an answer to
// compare.
std::expected<ParsedTool, std::string> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return read_parsed_tool(v ? std::move(*v) : json::Value());
}

// The failure text is returned unchanged, so the table pins its wording down to the quotation
// marks. A success loses its record here; the values themselves are compared in the Records test.
std::string outcome(std::string_view text) {
  auto tool = read(text);
  return tool ? "ok" : tool.error();
}

// The call twice: with the name first, and with the input first.
std::string call(std::string_view name, std::string_view input) {
  // The name goes between quotation marks without escaping and the input is pasted in as it
  // stands, so input must be a complete JSON value. For example, get_scan_review with [] gives
  // {"name":"get_scan_review","input":[]}.
  return R"({"name":")" + std::string(name) + R"(","input":)" + std::string(input) + "}";
}
// With this order the reader meets the input before it knows which tool will take it, and the
// results can differ from call(). For get_scan_review, [1] says "expected fewer elements in array"
// there and "expected 0 elements in sequence" here; {"action":{"pause":{}}} is refused there but
// accepted here. A change to how inputs are read therefore needs rows for both orders.
std::string input_first(std::string_view name, std::string_view input) {
  return R"({"input":)" + std::string(input) + R"(,"name":")" + std::string(name) + R"("})";
}

// Both members own their text, since many rows are joined from temporary strings that are gone
// once the row is built; a string_view would be left pointing at freed memory.
struct Case {
  std::string text;
  std::string expected;  // "ok" or the failure text
};

// A call may be an object or an array of name and input, and some inputs have an array form too.
// Length errors give the number of elements found, so five review options fail with length 5 and
// seven with length 7, in different wording. A wrong element is reported before a wrong length, as
// in ["navigate_viewer_slice",{"slice":"x"},1].
TEST(ReadParsedTool, Failures) {
  // The six review options in positional order, without brackets, so that the rows below can wrap
  // them as they are or add ,1 to get an array of seven.
  const std::string review = R"("series","Look for nodules","current",true,false,false)";
  // A failing row expects one text, because reading stops at the first problem. Integer fields are
  // tested at the edges of their types: 4294967295 fits 32 unsigned bits and 4294967296 does not,
  // 255 fits eight bits and 256 does not. Limits of meaning are not applied at this level, so
  // activeViewport 255 and the structure "anything" are read as ok, though parse_viewer_tool
  // refuses a viewport of 3 and unknown structures.
  const std::vector<Case> cases{
      // The call itself.
      {"3", "invalid type: integer `3`, expected adjacently tagged enum ParsedTool"},
      {R"("get_viewer_state")",
       R"(invalid type: string "get_viewer_state", expected adjacently tagged enum ParsedTool)"},
      {"{}", "missing field `name`"},
      {R"({"name":"get_scan_review"})", "missing field `input`"},
      {R"({"input":{}})", "missing field `name`"},
      {R"({"id":1,"name":"get_scan_review","input":{}})",
       R"(invalid value: string "id", expected "name" or "input")"},
      {R"({"name":"get_scan_review","id":1})",
       R"(invalid value: string "id", expected "name" or "input")"},
      {R"({"name":"navigate_viewer_slice","input":{"slice":3},"id":1})",
       R"(invalid value: string "id", expected "name" or "input")"},
      // A failure inside the input wins over a key after it.
      {R"({"name":"navigate_viewer_slice","input":{"slice":"x"},"id":1})",
       R"(invalid type: string "x", expected u32)"},
      {R"({"name":{"get_viewer_state":null},"input":{}})", "ok"},
      {R"({"name":{"get_viewer_state":{}},"input":{}})", "invalid type: map, expected unit"},
      {R"({"name":{},"input":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":5,"input":{}})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":"zoom","input":{}})",
       "unknown variant `zoom`, expected one of `start_scan_review`, `get_scan_review`, "
       "`control_scan_review`, `open_report`, `add_report_observation`, `generate_report`, "
       "`segment_anatomy`, `show_3d_model`, `screen_abdomen`, `create_viewer_annotation`, "
       "`save_viewer_key_image`, `create_viewer_measurement`, `undo_viewer_annotations`, "
       "`list_viewer_annotations`, `update_viewer_annotation`, `delete_viewer_annotation`, "
       "`capture_viewport`, `capture_series_overview`, `get_viewer_state`, "
       "`list_example_studies`, `open_example_study`, `open_library_study`, "
       "`show_viewer_library`, `select_viewer_series`, `navigate_viewer_slice`, "
       "`step_viewer_slice`, `navigate_viewer_phase`, `set_viewer_playback`, "
       "`set_viewer_window`, `apply_viewer_preset`, `set_viewer_tool`, `transform_viewer`, "
       "`set_viewer_panels`, `set_viewer_layout`"},
      // The array form.
      {"[]", "invalid length 0, expected adjacently tagged enum ParsedTool"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
      {R"([{"get_viewer_state":null},{}])", "invalid type: map, expected variant identifier"},
      {R"(["get_viewer_state"])", "invalid length 1, expected adjacently tagged enum ParsedTool"},
      {R"(["get_viewer_state",{}])", "ok"},
      {R"(["get_viewer_state",{},1])", "invalid length 3, expected fewer elements in array"},
      {R"(["navigate_viewer_slice",{"slice":"x"},1])", R"(invalid type: string "x", expected u32)"},
      // Inputs of the tools without input.
      {call("get_scan_review", "{}"), "ok"},
      {call("get_scan_review", "[]"), "ok"},
      {input_first("get_scan_review", "[]"), "ok"},
      {call("get_scan_review", "null"), "invalid type: null, expected struct NoInput"},
      {call("get_scan_review", R"({"a":1})"), "unknown field `a`, there are no fields"},
      {call("get_scan_review", "[1]"), "invalid length 1, expected fewer elements in array"},
      {input_first("get_scan_review", "[1]"), "invalid length 1, expected 0 elements in sequence"},
      // Integers: only JSON integers in range.
      {call("navigate_viewer_slice", "{}"), "missing field `slice`"},
      {call("navigate_viewer_slice", R"({"slice":2.0})"),
       "invalid type: floating point `2.0`, expected u32"},
      {call("navigate_viewer_slice", R"({"slice":4294967295})"), "ok"},
      {call("navigate_viewer_slice", R"({"slice":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {call("navigate_viewer_slice", R"({"slice":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {call("navigate_viewer_slice", R"({"slice":null})"), "invalid type: null, expected u32"},
      {call("set_viewer_layout", R"({"layout":"single","activeViewport":255})"), "ok"},
      {call("set_viewer_layout", R"({"layout":"single","activeViewport":256})"),
       "invalid value: integer `256`, expected u8"},
      {call("set_viewer_layout", R"({"layout":"single","activeViewport":2.0})"),
       "invalid type: floating point `2.0`, expected u8"},
      // Keys: exact, own keys only, the first failing entry wins, then the first missing key.
      {call("navigate_viewer_slice", R"({"Slice":3})"), "unknown field `Slice`, expected `slice`"},
      {call("navigate_viewer_slice", R"({"x":1,"slice":"a"})"),
       "unknown field `x`, expected `slice`"},
      {call("navigate_viewer_slice", R"({"slice":"a","x":1})"),
       R"(invalid type: string "a", expected u32)"},
      {call("select_viewer_series", R"({"series":"study-1-series-1"})"),
       "unknown field `series`, expected `seriesId`"},
      {call("update_viewer_annotation", R"({"annotationId":"a1"})"), "missing field `label`"},
      {call("update_viewer_annotation", R"({"annotationId":"a1","label":"","x":1})"),
       "unknown field `x`, expected one of `annotationId`, `label`, `visible`"},
      {call("create_viewer_measurement", R"({"size":1})"),
       "unknown field `size`, expected one of `captureId`, `kind`, `points`, `label`"},
      {call("create_viewer_annotation", R"({"size":1})"),
       "unknown field `size`, expected one of `captureId`, `kind`, `label`, `points`"},
      {call("set_viewer_layout", R"({"layout":"single"})"), "missing field `activeViewport`"},
      {call("set_viewer_layout", "[]"),
       "invalid type: sequence, expected struct variant ParsedTool::SetViewerLayout"},
      {call("show_3d_model", "3"),
       "invalid type: integer `3`, expected struct variant ParsedTool::Show3dModel"},
      // Kinds of values.
      {call("segment_anatomy", R"({"structures":"liver"})"),
       R"(invalid type: string "liver", expected a sequence)"},
      {call("segment_anatomy", R"({"structures":["liver",1]})"),
       "invalid type: integer `1`, expected a string"},
      {call("segment_anatomy", R"({"structures":["anything"]})"), "ok"},
      {call("set_viewer_panels", R"({"series":1,"details":true})"),
       "invalid type: integer `1`, expected a boolean"},
      {call("set_viewer_window", R"({"width":"400","center":40})"),
       R"(invalid type: string "400", expected f64)"},
      {call("screen_abdomen", "{}"), "ok"},
      {call("screen_abdomen", R"({"organ":null})"), "ok"},
      {call("screen_abdomen", R"({"organ":false})"),
       "invalid type: boolean `false`, expected a string"},
      // Points.
      {call("create_viewer_measurement",
            R"({"captureId":"c","kind":"length","points":[[0.5]],"label":""})"),
       "invalid length 1, expected an array of length 2"},
      {call("create_viewer_measurement",
            R"({"captureId":"c","kind":"length","points":[[0.1,0.2,0.3]],"label":""})"),
       "invalid length 3, expected fewer elements in array"},
      {input_first("create_viewer_measurement",
                   R"({"captureId":"c","kind":"length","points":[[0.1,0.2,0.3]],"label":""})"),
       "invalid length 3, expected 2 elements in sequence"},
      {call("create_viewer_measurement",
            R"({"captureId":"c","kind":"length","points":[[0.1,true,0.3]],"label":""})"),
       "invalid type: boolean `true`, expected f64"},
      {call("create_viewer_measurement",
            R"({"captureId":"c","kind":"length","points":[5],"label":""})"),
       "invalid type: integer `5`, expected an array of length 2"},
      // The overview window: object or [width, center].
      {call("capture_series_overview", R"({"window":{"width":400}})"), "missing field `center`"},
      {call("capture_series_overview", R"({"window":[400]})"),
       "invalid length 1, expected struct OverviewWindow with 2 elements"},
      {call("capture_series_overview", R"({"window":[400,40,1]})"),
       "invalid length 3, expected fewer elements in array"},
      {input_first("capture_series_overview", R"({"window":[400,40,1]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {call("capture_series_overview", R"({"window":5})"),
       "invalid type: integer `5`, expected struct OverviewWindow"},
      {call("capture_series_overview", R"({"count":2.5})"),
       "invalid type: floating point `2.5`, expected u32"},
      // Enumerations.
      {call("control_scan_review", R"({"action":"Pause"})"),
       "unknown variant `Pause`, expected `pause` or `resume`"},
      {call("control_scan_review", R"({"action":{"pause":null}})"), "ok"},
      {call("control_scan_review", R"({"action":{"pause":{}}})"),
       "invalid type: map, expected unit"},
      {input_first("control_scan_review", R"({"action":{"pause":{}}})"), "ok"},
      {input_first("control_scan_review", R"({"action":{"pause":[]}})"),
       "invalid type: sequence, expected unit"},
      {call("control_scan_review", R"({"action":{"Pause":null}})"),
       "unknown variant `Pause`, expected `pause` or `resume`"},
      {call("control_scan_review", R"({"action":{"pause":null,"resume":null}})"),
       "invalid value: map, expected map with a single key"},
      {call("control_scan_review", R"({"action":1})"),
       "invalid type: integer `1`, expected string or map"},
      {call("step_viewer_slice", R"({"direction":"Next","count":1})"),
       "unknown variant `Next`, expected one of `next`, `previous`, `first`, `last`"},
      // The scan review's options: all six, as an object or in order.
      {call("start_scan_review", "[" + review + "]"), "ok"},
      {call("start_scan_review", R"(["series","x","current",true,false])"),
       "invalid length 5, expected struct ReviewOptions with 6 elements"},
      {call("start_scan_review", "[" + review + ",1]"),
       "invalid length 7, expected fewer elements in array"},
      {input_first("start_scan_review", "[" + review + ",1]"),
       "invalid length 7, expected 6 elements in sequence"},
      {call("start_scan_review", R"(["series",5])"),
       "invalid type: integer `5`, expected a string"},
      {call("start_scan_review", R"("series")"),
       R"(invalid type: string "series", expected struct ReviewOptions)"},
      {call("start_scan_review",
            R"({"scope":"series","instruction":"x","windows":"current","mark":true})"),
       "missing field `measure`"},
      {call("start_scan_review", R"({"scope":"all"})"),
       "unknown variant `all`, expected `series` or `study`"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed text tells which row failed, as
  // the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(ReadParsedTool, QuotesTextsWithEscapes) {
  // Quotation mark, backslash, tab, CR, LF, NUL; a control character, a format character
  // and a combining mark by code point; other characters as they are.
  EXPECT_EQ(
      outcome(call("navigate_viewer_slice",
                   R"({"slice":"a\"\\\t\r\n\u0000\u0001\u00ad\u0301\u00e9\u2028 b"})")),
      "invalid type: string \"a\\\"\\\\\\t\\r\\n\\0\\u{1}\\u{ad}\\u{301}\xC3\xA9\\u{2028} b\", "
      "expected u32");
  EXPECT_EQ(outcome(R"({"na\"me":1})"),
            R"(invalid value: string "na\"me", expected "name" or "input")");
}

// std::get throws when the variant holds another record, so the accesses below also check that the
// right tool was chosen. The ASSERT before them stops the test on a failed read, where
// dereferencing the result would be undefined.
TEST(ReadParsedTool, Records) {
  auto slice = read(call("navigate_viewer_slice", R"({"slice":3})"));
  ASSERT_TRUE(slice) << slice.error();
  EXPECT_EQ(std::get<NavigateViewerSlice>(*slice).slice, 3u);

  // The input before the name reads into the same record.
  const std::string options =
      R"({"scope":"study","instruction":"Look","windows":"lung-soft","mark":true,)"
      R"("measure":false,"report":true})";
  auto review = read(call("start_scan_review", options));
  ASSERT_TRUE(review) << review.error();
  // The fields are filled in declaration order. Of the three booleans the middle one, measure, is
  // false, so swapping it with either neighbour would show.
  EXPECT_EQ(
      std::get<StartScanReview>(*review).options,
      (ReviewOptions{ReviewScope::study, "Look", ReviewWindows::lung_soft, true, false, true}));
  EXPECT_EQ(read(input_first("start_scan_review", options)), review);
  // In array form the values are matched by position, in the order scope, instruction, windows,
  // mark, measure, report.
  EXPECT_EQ(read(call("start_scan_review", R"(["study","Look","lung-soft",true,false,true])")),
            review);

  // count is an explicit null and size is left out; both come back as nullopt. The window pair is
  // width then center, so [400,40] means the same as {"width":400,"center":40}.
  auto overview = read(call("capture_series_overview", R"({"count":null,"window":[400,40]})"));
  ASSERT_TRUE(overview) << overview.error();
  const auto& o = std::get<CaptureSeriesOverview>(*overview);
  EXPECT_EQ(o.count, std::nullopt);
  EXPECT_EQ(o.size, std::nullopt);
  EXPECT_EQ(o.window, (OverviewWindow{400, 40}));

  // A floating point field takes a JSON integer, so 400 becomes 400.0, while an integer field
  // refuses 2.0.
  auto window = read(call("set_viewer_window", R"({"width":400,"center":-40.5})"));
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(std::get<SetViewerWindow>(*window).width, 400.0);
  EXPECT_EQ(std::get<SetViewerWindow>(*window).center, -40.5);

  auto organ = read(call("screen_abdomen", R"({"organ":"spleen"})"));
  ASSERT_TRUE(organ) << organ.error();
  EXPECT_EQ(std::get<ScreenAbdomen>(*organ).organ, "spleen");

  // The JSON name is auto, a C++ keyword, so the enumerator has to be spelled differently and the
  // reader must map one to the other.
  auto preset = read(call("apply_viewer_preset", R"({"preset":"auto"})"));
  ASSERT_TRUE(preset) << preset.error();
  EXPECT_EQ(std::get<ApplyViewerPreset>(*preset).preset, WindowPreset::automatic);

  auto tool = read(call("set_viewer_tool", R"({"tool":"EllipticalROI"})"));
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_EQ(std::get<SetViewerTool>(*tool).tool, MouseTool::EllipticalROI);

  // template is a C++ keyword, hence the underscore in the member; the JSON key has none.
  auto report = read(call("open_report", R"({"template":"CT chest"})"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(std::get<OpenReport>(*report).template_, "CT chest");
}

// read_tool_input takes the input alone, with the tool given by its index in VIEWER_TOOLS. The
// order of that table is therefore part of the contract: the reader must pick the record that
// belongs to the same position.
TEST(ReadToolInput, ByIndex) {
  auto input = json::parse(R"({"direction":"last","count":1})");
  ASSERT_TRUE(input);
  // Looking the position up by name keeps the test valid when tools are added or moved in the
  // table.
  std::size_t index = 0;
  while (VIEWER_TOOLS[index].name != "step_viewer_slice") ++index;
  auto tool = read_tool_input(index, *input);
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_EQ(std::get<StepViewerSlice>(*tool).direction, StepDirection::last);
}

}  // namespace
}  // namespace lumivane::tools
