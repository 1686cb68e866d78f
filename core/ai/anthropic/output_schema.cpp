/*
 * Rewrites a JSON schema into the subset kept for structured output, working down through nested
 * schemas by recursion. Each keyword is dropped, copied, converted or turned into a note, and the
 * notes end up in the description, so the model can still read limits that the schema no longer
 * enforces.
 */
#include "core/ai/anthropic/output_schema.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {
namespace {

// These leave no note. "additionalProperties" is among them because its value is set anew once the
// members are done.
constexpr std::array<std::string_view, 4> kDroppedSilently{"$id", "$schema", "$comment",
                                                           "additionalProperties"};
constexpr std::array<std::string_view, 9> kKept{
    "type", "enum", "const", "$ref", "title", "description", "pattern", "default", "required"};
constexpr std::array<std::string_view, 10> kFormats{
    "date-time", "time", "date", "duration", "email", "hostname", "uri", "ipv4", "ipv6", "uuid"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view key) {
  for (std::string_view k : list)
    if (k == key) return true;
  return false;
}

// The keys here are names chosen by the schema's writer, not keywords, so each is kept and only
// its value converted. A property called "format" therefore survives. A value that is not an
// object gives an empty one.
json::Value convert_each_member(const json::Value& value) {
  json::Object out;
  if (const json::Object* in = as_object(&value)) {
    for (const json::Member& m : *in)
      out.insert_or_assign(m.key, convert_anthropic_output_schema(m.value));
  }
  return json::Value(std::move(out));
}

json::Value convert_each_element(const json::Value& value) {
  json::Array out;
  if (const json::Array* in = as_array(&value)) {
    for (const json::Value& e : *in) out.push_back(convert_anthropic_output_schema(e));
  }
  return json::Value(std::move(out));
}

// A type list counts too: ["object", "null"] is an object schema.
bool is_object_schema(const json::Value& schema) {
  if (member(schema, "properties")) return true;
  const json::Value* type = member(schema, "type");
  if (is_text(type, "object")) return true;
  if (const json::Array* types = as_array(type)) {
    for (const json::Value& t : *types)
      if (is_text(&t, "object")) return true;
  }
  return false;
}

}  // namespace

json::Value convert_anthropic_output_schema(const json::Value& schema) {
  // Boolean schemas such as `true` pass through unchanged, which also ends the recursion.
  if (schema.kind() != json::Value::Kind::object) return schema;
  json::Object out;
  std::vector<std::string> notes;
  for (const json::Member& m : schema.as_object()) {
    const std::string& key = m.key;
    const json::Value& value = m.value;
    const auto small_count = as_non_negative_integer(&value);
    if (contains(kDroppedSilently, key)) {
      continue;
    } else if (contains(kKept, key)) {
      out.insert_or_assign(key, value);
    } else if (key == "minItems" && small_count && *small_count <= 1) {
      out.insert_or_assign(key, value);
    } else if (key == "format" && value.kind() == json::Value::Kind::string &&
               contains(kFormats, value.as_string())) {
      out.insert_or_assign(key, value);
    } else if (key == "properties" || key == "$defs" || key == "definitions") {
      out.insert_or_assign(key, convert_each_member(value));
    } else if (key == "items") {
      out.insert_or_assign("items", value.kind() == json::Value::Kind::array
                                        ? convert_each_element(value)
                                        : convert_anthropic_output_schema(value));
    } else if (key == "anyOf" || key == "oneOf") {
      // "oneOf" becomes the looser "anyOf", so a value matching several branches is accepted.
      out.insert_or_assign("anyOf", convert_each_element(value));
    } else if (key == "allOf") {
      out.insert_or_assign("allOf", convert_each_element(value));
    } else {
      notes.push_back(key + ": " + json::to_json(value));
    }
  }

  // This looks at the source schema and runs after the loop, so the value is false whatever the
  // source said.
  if (is_object_schema(schema)) out.insert_or_assign("additionalProperties", json::Value(false));
  if (!notes.empty()) {
    std::string braced = "{";
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) braced += ", ";
      braced += notes[i];
    }
    braced += "}";
    // Read from `out` after the loop, so the description is found wherever it stood among the
    // members. With "Age" and "minimum": 1 the result is "Age", a blank line, then "{minimum: 1}".
    const std::string* description = as_string(out.find("description"));
    if (description && !description->empty()) braced = *description + "\n\n" + braced;
    out.insert_or_assign("description", json::Value(std::move(braced)));
  }
  return json::Value(std::move(out));
}

}  // namespace lumivane::core::ai
