/*
 * Checks the schema conversion with a table of inputs and expected results. Keywords outside the
 * supported set are moved into the description as a note in braces, so the model can still read
 * them, while objects are closed to additional properties.
 */
#include "core/ai/anthropic/output_schema.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

TEST(ConvertAnthropicOutputSchema, KeepsTheSupportedSetAndNotesTheRest) {
  // A note follows an existing description after a blank line, so "Age" with minimum 0 becomes
  // "Age\n\n{minimum: 0}"; an empty description is simply replaced. Some keywords depend on their
  // value: format "email" and minItems 1 stay, "color" and 2 become notes. The oneOf list is
  // renamed to anyOf and wins if both are present. A value of the wrong type becomes an empty list
  // or object, as with allOf "x". $schema, $id and $comment vanish without a note.
  const struct {
    const char* schema;
    const char* converted;
  } cases[] = {
      {R"({"type": "object", "properties": {"n": {"type": "integer", "minimum": 0, "maximum": 10}},
           "additionalProperties": true})",
       R"({"type": "object", "properties": {"n": {"type": "integer",
           "description": "{minimum: 0, maximum: 10}"}}, "additionalProperties": false})"},
      {R"({"description": "Age", "type": "integer", "minimum": 0})",
       R"({"description": "Age\n\n{minimum: 0}", "type": "integer"})"},
      {R"({"type": "string", "description": "", "maxLength": 5})",
       R"({"type": "string", "description": "{maxLength: 5}"})"},
      {R"({"type": "string", "format": "color"})",
       R"({"type": "string", "description": "{format: \"color\"}"})"},
      {R"({"type": "string", "format": "email"})", R"({"type": "string", "format": "email"})"},
      {R"({"type": "array", "minItems": 1, "items": {"type": "string"}})",
       R"({"type": "array", "minItems": 1, "items": {"type": "string"}})"},
      {R"({"type": "array", "minItems": 2})",
       R"({"type": "array", "description": "{minItems: 2}"})"},
      {R"({"oneOf": [{"type": "string", "minLength": 1}, {"type": "null"}]})",
       R"({"anyOf": [{"type": "string", "description": "{minLength: 1}"}, {"type": "null"}]})"},
      {R"({"anyOf": [{"type": "string"}], "oneOf": [{"type": "number"}]})",
       R"({"anyOf": [{"type": "number"}]})"},
      {R"({"allOf": "x", "anyOf": {}})", R"({"allOf": [], "anyOf": []})"},
      {R"({"properties": {"a": {}}})",
       R"({"properties": {"a": {}}, "additionalProperties": false})"},
      {R"({"type": ["object", "null"]})",
       R"({"type": ["object", "null"], "additionalProperties": false})"},
      {R"({"$schema": "s", "$id": "i", "$comment": "c", "$ref": "#/$defs/a",
           "$defs": {"a": {"type": "object", "nullable": true}}, "definitions": 3,
           "items": [{"type": "object"}, {"const": 1, "examples": [1, 2.5, "x"]}],
           "not": {"type": "null"}})",
       R"({"$ref": "#/$defs/a", "$defs": {"a": {"type": "object", "additionalProperties": false,
             "description": "{nullable: true}"}}, "definitions": {},
           "items": [{"type": "object", "additionalProperties": false},
                     {"const": 1, "description": "{examples: [1,2.5,\"x\"]}"}],
           "description": "{not: {\"type\":\"null\"}}"})"},
      {R"({"enum": ["a"], "title": "t", "pattern": "p", "default": "a", "required": ["x"]})",
       R"({"enum": ["a"], "title": "t", "pattern": "p", "default": "a", "required": ["x"]})"},
      {R"([{"minimum": 1}])", R"([{"minimum": 1}])"},
      {R"(4)", R"(4)"},
  };
  // The last two rows are not objects at the top level and come back unchanged, even the minimum
  // inside the array. Elements of an items array are converted, in contrast. The input schema is
  // printed on failure to tell the rows apart.
  for (const auto& c : cases)
    EXPECT_EQ(C(convert_anthropic_output_schema(J(c.schema))), CJ(c.converted)) << c.schema;
}

}  // namespace
}  // namespace lumivane::core::ai
