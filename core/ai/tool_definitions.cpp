/*
 * Rebuilds the function tools of a request in two provider forms. Both converters run the same
 * loop: skip what is_function_tool rejects, then copy the name, the description and the schema
 * into a new object. They differ in nesting and in the name of the schema member.
 */
#include "core/ai/tool_definitions.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {
namespace {

// The tool's `parameters` when it is an object, else the schema of no arguments.
json::Value tool_schema(const json::Value& tool) {
  if (const json::Value* p = member(tool, "parameters");
      p && p->kind() == json::Value::Kind::object)
    return *p;
  // A missing or non-object `parameters` still gives a valid object schema, so both forms carry
  // one for each tool.
  return ObjectBuilder()
      .set("type", "object")
      .set("properties", json::Value(json::Object()))
      .take();
}

void set_description(ObjectBuilder& out, const json::Value& tool) {
  const std::string* d = string_member(tool, "description");
  if (d && !d->empty()) out.set("description", *d);
}

}  // namespace

bool is_function_tool(const json::Value& tool) {
  return is_text(member(tool, "type"), "function") && string_member(tool, "name") != nullptr;
}

json::Array chat_tool_definitions(const json::Array& tools) {
  json::Array out;
  for (const json::Value& tool : tools) {
    if (!is_function_tool(tool)) continue;
    ObjectBuilder function;
    // The dereference relies on is_function_tool having found a text `name`.
    function.set("name", *string_member(tool, "name"));
    set_description(function, tool);
    function.set("parameters", tool_schema(tool));
    out.push_back(ObjectBuilder().set("type", "function").set("function", function.take()).take());
  }
  return out;
}

json::Array anthropic_tool_definitions(const json::Array& tools) {
  json::Array out;
  for (const json::Value& tool : tools) {
    if (!is_function_tool(tool)) continue;
    ObjectBuilder converted;
    converted.set("name", *string_member(tool, "name"));
    set_description(converted, tool);
    json::Value schema = tool_schema(tool);
    // tool_schema returns its own copy, and one that is an object, so this removal leaves the
    // request's tool unchanged.
    schema.as_object().swap_remove("$schema");
    converted.set("input_schema", std::move(schema));
    out.push_back(converted.take());
  }
  return out;
}

}  // namespace lumivane::core::ai
