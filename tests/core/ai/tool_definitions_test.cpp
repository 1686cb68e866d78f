/*
 * Converts one mixed list of tools to the chat form and to the Anthropic form and compares each
 * result with its expected JSON.
 */
#include "core/ai/tool_definitions.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

TEST(ToolDefinitions, ConvertsFunctionToolsToBothForms) {
  // Entries are dropped when they are not objects, when their type is not exactly "function", or
  // when the name is not a string; an empty name is kept.
  const json::Value tools = J(R"([
    {"type": "web_search"},
    {"type": "function", "name": 5},
    "function",
    {"type": "function", "name": "zoom", "description": "Zoom in.", "strict": true,
     "parameters": {"$schema": "s", "type": "object", "properties": {"f": {"$schema": "n"}},
                    "required": ["f"]}},
    {"type": "function", "name": "", "description": "", "parameters": "none"},
    {"type": "Function", "name": "x"},
    {"type": "function", "name": "reset", "description": 3}
  ])");

  // The chat form nests each tool under `function` and leaves out `strict`. A description that is
  // empty or not a string disappears, and parameters that are absent or not an object become an
  // empty object schema.
  EXPECT_EQ(C(json::Value(chat_tool_definitions(tools.as_array()))), CJ(R"([
    {"type": "function", "function": {"name": "zoom", "description": "Zoom in.",
      "parameters": {"$schema": "s", "type": "object", "properties": {"f": {"$schema": "n"}},
                     "required": ["f"]}}},
    {"type": "function", "function": {"name": "", "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {"name": "reset",
                                      "parameters": {"type": "object", "properties": {}}}}
  ])"));

  // `$schema` leaves by the last member taking its place; nested ones stay.
  EXPECT_EQ(C(json::Value(anthropic_tool_definitions(tools.as_array()))), CJ(R"([
    {"name": "zoom", "description": "Zoom in.",
     "input_schema": {"required": ["f"], "type": "object", "properties": {"f": {"$schema": "n"}}}},
    {"name": "", "input_schema": {"type": "object", "properties": {}}},
    {"name": "reset", "input_schema": {"type": "object", "properties": {}}}
  ])"));
}

}  // namespace
}  // namespace lumivane::core::ai
