/*
 * Turns a JSON Schema into the smaller dialect by walking its members once and building a new
 * object, recursing into nested schemas. Members are handled in their given order, so when two
 * keywords write the same output key the result depends on which may overwrite the other. The
 * `required` list is settled last, against the properties that were written.
 */
#include "core/ai/chat_completions/gemini_schema.h"

#include <array>
#include <string_view>

#include "core/ai/json_access.h"

namespace lumivane::core::ai {
namespace {

// Copied unchanged.
constexpr std::array<std::string_view, 19> kKept{
    "enum",     "format",    "title",     "description",   "nullable",      "minItems",
    "maxItems", "required",  "minimum",   "maximum",       "pattern",       "example",
    "default",  "minLength", "maxLength", "minProperties", "maxProperties", "propertyOrdering",
    "type"};

bool is_kept(std::string_view key) {
  for (std::string_view k : kKept)
    if (k == key) return true;
  return false;
}

// Keeps the first type name that is not "null": ["null", "string", "integer"] gives `nullable`
// true and `type` "string", and "integer" is lost. ["null"] alone gives `nullable` with no `type`.
void write_type_array(json::Object& out, const json::Array& types) {
  bool nullable = false;
  const std::string* first = nullptr;
  for (const json::Value& t : types) {
    const std::string* name = as_string(&t);
    if (name == nullptr) continue;
    if (*name == "null") {
      nullable = true;
    } else if (first == nullptr) {
      first = name;
    }
  }
  if (nullable) out.insert_or_assign("nullable", json::Value(true));
  if (first) out.insert_or_assign("type", json::Value(*first));
}

}  // namespace

json::Array filter_required_names(const json::Array& required, const json::Object* properties) {
  json::Array kept;
  if (properties == nullptr) return kept;
  for (const json::Value& name : required) {
    const std::string* text = as_string(&name);
    if (text && properties->find(*text)) kept.push_back(name);
  }
  return kept;
}

json::Value simplify_chat_tool_schema(const json::Value& schema) {
  if (schema.kind() != json::Value::Kind::object) return schema;
  json::Object out;
  for (const json::Member& m : schema.as_object()) {
    const std::string& key = m.key;
    const json::Value& value = m.value;
    // Must come before the whitelist test: "type" is on that list too, and an array would be
    // copied unchanged.
    if (key == "type" && value.kind() == json::Value::Kind::array) {
      write_type_array(out, value.as_array());
    } else if (is_kept(key)) {
      out.insert_or_assign(key, value);
    } else if (key == "const") {
      out.insert_or_assign("enum", json::Value(json::Array{value}));
    } else if ((key == "exclusiveMinimum" || key == "exclusiveMaximum") && value.is_number()) {
      // The bound itself becomes allowed: `exclusiveMinimum` 5 turns into `minimum` 5. A plain
      // `minimum` wins in either order, since an earlier one is left alone here and a later one
      // overwrites this value.
      std::string bound = key == "exclusiveMinimum" ? "minimum" : "maximum";
      if (out.find(bound) == nullptr) out.insert_or_assign(std::move(bound), value);
    } else if (key == "properties") {
      // The keys here are parameter names, not keywords, so each is kept whatever it is called and
      // only its schema is rewritten.
      json::Object properties;
      if (const json::Object* in = as_object(&value)) {
        for (const json::Member& p : *in)
          properties.insert_or_assign(p.key, simplify_chat_tool_schema(p.value));
      }
      out.insert_or_assign("properties", json::Value(std::move(properties)));
    } else if (key == "items") {
      out.insert_or_assign("items", simplify_chat_tool_schema(value));
    } else if (key == "anyOf") {
      json::Array options;
      if (const json::Array* in = as_array(&value)) {
        for (const json::Value& option : *in) options.push_back(simplify_chat_tool_schema(option));
      }
      out.insert_or_assign("anyOf", json::Value(std::move(options)));
    }
    // Every other keyword is outside Gemini's dialect and dropped.
  }

  // Waits for the end of the loop because `properties` may come after `required`. With `required`
  // ["a", "b"] and only "a" among the properties, ["a"] remains; a list left with no names is
  // removed altogether.
  if (json::Value* required = out.find("required");
      required && required->kind() == json::Value::Kind::array) {
    const json::Value* properties = out.find("properties");
    json::Array kept = filter_required_names(required->as_array(), as_object(properties));
    if (kept.empty()) {
      out.swap_remove("required");
    } else {
      *required = json::Value(std::move(kept));
    }
  }
  return json::Value(std::move(out));
}

}  // namespace lumivane::core::ai
