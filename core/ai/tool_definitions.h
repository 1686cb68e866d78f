#pragma once

// The request's function tools in the chat-completions and the Anthropic forms. Tools
// that are not function tools are left out; `strict` and every other member of a
// Responses tool stay behind.

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// An object whose `type` is "function" and whose `name` is a text (possibly empty).
bool is_function_tool(const json::Value& tool);

// {`type` "function", `function` {`name`, `description` when a non-empty text,
// `parameters`}} per function tool, in request order.
json::Array chat_tool_definitions(const json::Array& tools);

// {`name`, `description` when a non-empty text, `input_schema`} per function tool, in
// request order; a top-level `$schema` of the schema is swap-removed.
json::Array anthropic_tool_definitions(const json::Array& tools);

}  // namespace lumivane::core::ai
