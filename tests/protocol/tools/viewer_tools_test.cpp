/*
 * Pins the viewer tool table, the lookups built on it and the shape of each tool's input schema.
 * The table test compares flags, titles and time limits with literal sets and maps, so a
 * deliberate change to a row has to be repeated here. The lookup test covers exact names and the
 * time limit given for unknown ones. The schema test parses each tool's JSON text and hands every
 * property to a recursive check of key order, nullable forms and integer bounds.
 */
#include "protocol/tools/viewer_tools.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/tools/tool_validation.h"

namespace lumivane::tools {
namespace {

using json::Value;
using Kind = json::Value::Kind;

// A pointer to a bool member selects the flag, so one loop serves the four flag checks below. The
// result is a set, so the order of the rows has no effect on the comparison.
std::set<std::string_view> names_where(bool ViewerToolSpec::*flag) {
  std::set<std::string_view> out;
  for (const ViewerToolSpec& tool : VIEWER_TOOLS) {
    if (tool.*flag) out.insert(tool.name);
  }
  return out;
}

TEST(ViewerTools, Rows) {
  std::set<std::string_view> names;
  for (const ViewerToolSpec& tool : VIEWER_TOOLS) {
    names.insert(tool.name);
    EXPECT_FALSE(tool.title.empty()) << tool.name;
    EXPECT_FALSE(tool.description.empty()) << tool.name;
  }
  // A repeated name collapses in the set and leaves it smaller than kViewerToolCount, so this is
  // also the uniqueness check.
  EXPECT_EQ(names.size(), kViewerToolCount);
  EXPECT_EQ(VIEWER_TOOLS.front().name, "start_scan_review");
  EXPECT_EQ(VIEWER_TOOLS.back().name, "set_viewer_layout");
  // The index pins the position of this row: a row inserted anywhere before it fails here even
  // when all names stay unique.
  EXPECT_EQ(VIEWER_TOOLS[24].name, "navigate_viewer_slice");
  EXPECT_EQ(VIEWER_TOOLS[24].title, "Go to image");

  using Names = std::set<std::string_view>;
  EXPECT_EQ(names_where(&ViewerToolSpec::hidden_from_chat), Names{"capture_series_overview"});
  // Whole sets are compared, so a flag set on an extra tool fails just as a flag that was dropped.
  // The outer parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(names_where(&ViewerToolSpec::read_only),
            (Names{"get_scan_review", "list_viewer_annotations", "capture_viewport",
                   "capture_series_overview", "get_viewer_state", "list_example_studies"}));
  EXPECT_EQ(
      names_where(&ViewerToolSpec::destructive),
      (Names{"undo_viewer_annotations", "update_viewer_annotation", "delete_viewer_annotation"}));
  EXPECT_EQ(names_where(&ViewerToolSpec::open_world),
            (Names{"start_scan_review", "segment_anatomy", "show_3d_model", "screen_abdomen"}));

  // Gathers just the rows whose limit is not 60000, so a new exception shows up as an extra entry
  // and a lost one as a missing entry.
  std::map<std::string_view, std::uint64_t> longer;
  for (const ViewerToolSpec& tool : VIEWER_TOOLS) {
    if (tool.time_limit_ms != 60000) longer[tool.name] = tool.time_limit_ms;
  }
  EXPECT_EQ(longer,
            (std::map<std::string_view, std::uint64_t>{{"segment_anatomy", 300000},
                                                       {"show_3d_model", 300000},
                                                       {"screen_abdomen", 900000},
                                                       {"capture_series_overview", 90000}}));
}

TEST(ViewerTools, LookupIsExact) {
  ASSERT_NE(find_viewer_tool("navigate_viewer_slice"), nullptr);
  EXPECT_EQ(find_viewer_tool("navigate_viewer_slice")->name, "navigate_viewer_slice");
  // Each near miss differs in one way: case, leading space, trailing space, prefix, empty,
  // hyphens. A lookup that trimmed, folded case or matched prefixes would fail here.
  for (std::string_view name :
       {"Navigate_viewer_slice", " navigate_viewer_slice", "navigate_viewer_slice ",
        "navigate_viewer", "", "navigate-viewer-slice"}) {
    EXPECT_EQ(find_viewer_tool(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(viewer_tool_time_limit_ms("screen_abdomen"), 900000u);
  // A miss falls back to 60000 instead of reporting an error, so a wrongly cased name loses the
  // 900000 limit.
  EXPECT_EQ(viewer_tool_time_limit_ms("Screen_abdomen"), 60000u);
  EXPECT_EQ(viewer_tool_time_limit_ms("no_such_tool"), 60000u);
}

std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> out;
  for (const json::Member& m : v.as_object()) out.push_back(m.key);
  return out;
}

// Whether `keys` come in the order of `order`, each at most once and none outside it.
bool in_order(const std::vector<std::string>& keys, const std::vector<std::string>& order) {
  // The index moves forward and never back. With the order type, enum, minimum, the keys type,
  // minimum match at 0 and 2, while minimum, type fails because type already lies behind.
  std::size_t at = 0;
  for (const std::string& key : keys) {
    while (at < order.size() && order[at] != key) ++at;
    if (at == order.size()) return false;
    // Stepping past the match is what makes a second copy of the same key fail.
    ++at;
  }
  return true;
}

// One property schema: its key order, integer bounds, and the same for what it holds.
void expect_property_form(const Value& schema, const std::string& where) {
  // A failed ASSERT returns from this call alone, so the caller still goes on to its next
  // property.
  ASSERT_EQ(schema.kind(), Kind::object) << where;
  const json::Object& s = schema.as_object();
  const std::vector<std::string> keys = keys_of(schema);
  // A nullable property is a lone anyOf: the real schema first, then exactly the null type. The
  // size is asserted before the two branches are indexed.
  if (const Value* any_of = s.find("anyOf")) {
    EXPECT_EQ(keys, std::vector<std::string>{"anyOf"}) << where;
    ASSERT_EQ(any_of->as_array().size(), 2u) << where;
    expect_property_form(any_of->as_array()[0], where + " (first branch)");
    EXPECT_EQ(json::to_json(any_of->as_array()[1]), R"({"type":"null"})") << where;
    return;
  }
  const Value* type = s.find("type");
  ASSERT_NE(type, nullptr) << where;
  // The array spelling of type is accepted for a nullable boolean alone. Comparing the whole
  // schema text also rules out further keys beside it.
  if (type->kind() == Kind::array) {
    EXPECT_EQ(json::to_json(schema), R"({"type":["boolean","null"]})") << where;
    return;
  }
  const std::string& name = type->as_string();
  if (name == "array") {
    EXPECT_TRUE(in_order(keys, {"minItems", "maxItems", "type", "items"})) << where;
    // The path grows with the nesting: a property b inside the elements of an array a is reported
    // as a[].b.
    expect_property_form(*s.find("items"), where + "[]");
  } else if (name == "object") {
    EXPECT_EQ(keys,
              (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}))
        << where;
    for (const json::Member& m : s.find("properties")->as_object()) {
      expect_property_form(m.value, where + "." + m.key);
    }
  } else {
    EXPECT_EQ(keys.front(), "type") << where;
    EXPECT_TRUE(in_order(keys, {"type", "enum", "minimum", "exclusiveMinimum", "maximum",
                                "minLength", "maxLength", "pattern"}))
        << where;
  }
  // Bounds must be held as integers; one stored as a floating-point number fails even if its value
  // is whole.
  for (const char* bound : {"minItems", "maxItems", "minimum", "exclusiveMinimum", "maximum",
                            "minLength", "maxLength"}) {
    if (const Value* b = s.find(bound)) {
      EXPECT_TRUE(b->kind() == Kind::u64 || b->kind() == Kind::i64) << where << " " << bound;
    }
  }
}

TEST(ViewerToolSchemas, Form) {
  const std::set<std::string_view> without_input{
      "get_scan_review",  "generate_report",      "list_viewer_annotations", "capture_viewport",
      "get_viewer_state", "list_example_studies", "show_viewer_library"};
  for (const ViewerToolSpec& tool : VIEWER_TOOLS) {
    // Adds the tool's name to failures raised in the recursive helper, whose own messages carry
    // just the property path.
    SCOPED_TRACE(std::string(tool.name));
    auto parsed = json::parse(tool.input_schema);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(tool_input_schema(tool.name), *parsed);
    const json::Object& s = parsed->as_object();
    const std::vector<std::string> properties = keys_of(*s.find("properties"));
    // Works in both directions: a listed tool that gains a property fails, and so does an unlisted
    // one that has none.
    EXPECT_EQ(properties.empty(), without_input.contains(tool.name));
    if (properties.empty()) {
      EXPECT_EQ(keys_of(*parsed), (std::vector<std::string>{"type", "properties", "$schema",
                                                            "additionalProperties"}));
    } else {
      EXPECT_EQ(keys_of(*parsed), (std::vector<std::string>{"type", "properties", "required",
                                                            "$schema", "additionalProperties"}));
      std::vector<std::string> required;
      for (const Value& r : s.find("required")->as_array()) required.push_back(r.as_string());
      // Every top-level property must be required, in the same order as it is declared, so a value
      // that may be left open has to allow null instead of being absent.
      EXPECT_EQ(required, properties);
    }
    EXPECT_EQ(json::to_json(*s.find("type")), R"("object")");
    EXPECT_EQ(s.find("$schema")->as_string(), "http://json-schema.org/draft-07/schema#");
    EXPECT_EQ(*s.find("additionalProperties"), Value(false));
    for (const json::Member& m : s.find("properties")->as_object()) {
      expect_property_form(m.value, m.key);
    }
  }
  EXPECT_EQ(tool_input_schema("no_such_tool"), Value(nullptr));
  EXPECT_EQ(tool_input_schema("Get_viewer_state"), Value(nullptr));
}

}  // namespace
}  // namespace lumivane::tools
