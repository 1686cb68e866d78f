#pragma once

// Tool parameter schemas rewritten for Gemini's chat-completions endpoint, which takes
// only a part of JSON Schema: a whitelist of keywords survives, a few others are
// rewritten into it, everything else is dropped.

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The rewritten schema, a new value. A schema that is not an object comes back as it is.
// `type` arrays become `type` + `nullable`, `const` becomes a one-element `enum`,
// exclusive bounds become inclusive ones unless those are set, and `properties`,
// `items` and `anyOf` are rewritten recursively.
json::Value simplify_chat_tool_schema(const json::Value& schema);

// The names of `required` that are texts naming a member of `properties` (none without a
// `properties` object), in order.
json::Array filter_required_names(const json::Array& required, const json::Object* properties);

}  // namespace lumivane::core::ai
