/*
 * Pins how a tool's JSON schema is cut down to the keywords kept for Gemini. One table pairs each
 * input with its expected result, and one loop runs every pair through simplify_chat_tool_schema.
 * Some keywords vanish, others are rewritten, and the walk goes down into properties, anyOf and an
 * object under items. The rows share no state, so a new rule needs only a new row.
 */
#include "core/ai/chat_completions/gemini_schema.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

TEST(SimplifyChatToolSchema, KeepsGeminisKeywordsAndRewritesTheRest) {
  // A list under type yields its first string other than "null", so [3, "integer", "string"] gives
  // "integer"; a "null" entry turns into nullable instead.
  const struct {
    // An exclusive bound is used only when the plain one is absent, whichever key comes first:
    // exclusiveMinimum 0 beside minimum 1 leaves 1. A const replaces an enum that is already
    // there.
    const char* schema;
    // Names in required survive only if properties declares them, and the key goes when none is
    // left. Values of an unexpected shape differ: properties 4 becomes {}, while a list under
    // items stays untouched.
    const char* simplified;
  } cases[] = {
      {R"({"type": ["string", "null"]})", R"({"nullable": true, "type": "string"})"},
      {R"({"type": ["null"]})", R"({"nullable": true})"},
      {R"({"type": []})", R"({})"},
      {R"({"type": [3, "integer", "string"]})", R"({"type": "integer"})"},
      {R"({"const": "a"})", R"({"enum": ["a"]})"},
      {R"({"enum": [1], "const": 2})", R"({"enum": [2]})"},
      {R"({"exclusiveMinimum": 0})", R"({"minimum": 0})"},
      {R"({"minimum": 1, "exclusiveMinimum": 0})", R"({"minimum": 1})"},
      {R"({"exclusiveMinimum": 0, "minimum": 1})", R"({"minimum": 1})"},
      {R"({"exclusiveMaximum": "5", "maximum": 9})", R"({"maximum": 9})"},
      {R"({"exclusiveMaximum": 2.5})", R"({"maximum": 2.5})"},
      {R"({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a", "b", 3]})",
       R"({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]})"},
      {R"({"required": ["b"], "properties": {"a": {}}, "title": "t"})",
       R"({"title": "t", "properties": {"a": {}}})"},
      {R"({"required": ["a"], "description": "d"})", R"({"description": "d"})"},
      {R"({"required": "a", "properties": {}})", R"({"required": "a", "properties": {}})"},
      {R"({"properties": 4})", R"({"properties": {}})"},
      {R"({"$schema": "s", "type": "object", "additionalProperties": false, "$ref": "#/x",
           "$defs": {}, "oneOf": [], "allOf": [], "not": {}, "examples": [1],
           "properties": {"p": {"type": "array", "items": {"oneOf": [], "type": "string",
                                                            "additionalProperties": true}}}})",
       R"({"type": "object", "properties": {"p": {"type": "array", "items": {"type": "string"}}}})"},
      {R"({"anyOf": "x"})", R"({"anyOf": []})"},
      {R"({"anyOf": [{"const": 1, "$id": "i"}, {"type": ["null", "number"]}]})",
       R"({"anyOf": [{"enum": [1]}, {"nullable": true, "type": "number"}]})"},
      {R"({"items": [{"const": 1}, {"$ref": "#"}]})",
       R"({"items": [{"const": 1}, {"$ref": "#"}]})"},
      {R"({"format": "any", "pattern": "^a", "example": 1, "default": 2, "minLength": 1,
           "maxLength": 2, "minItems": 0, "maxItems": 3, "minProperties": 1, "maxProperties": 4,
           "propertyOrdering": ["a"], "nullable": false})",
       R"({"format": "any", "pattern": "^a", "example": 1, "default": 2, "minLength": 1,
           "maxLength": 2, "minItems": 0, "maxItems": 3, "minProperties": 1, "maxProperties": 4,
           "propertyOrdering": ["a"], "nullable": false})"},
      {R"([{"$ref": "#"}])", R"([{"$ref": "#"}])"},
      {R"("text")", R"("text")"},
  };
  // Rows have no name, so the input schema identifies a failing one.
  for (const auto& c : cases)
    EXPECT_EQ(C(simplify_chat_tool_schema(J(c.schema))), CJ(c.simplified)) << c.schema;
}

}  // namespace
}  // namespace lumivane::core::ai
