#pragma once

// Structured-output schemas rewritten for the Anthropic Messages API, which takes a fixed
// set of keywords: those are kept, every object schema is closed with
// `additionalProperties` false, and every other constraint is told to the model as text
// in the schema's `description` instead of being lost.

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The rewritten schema, a new value; a schema that is not an object comes back as it is.
// `properties`, `$defs`, `definitions`, `items`, `anyOf` (`oneOf` is written as it) and
// `allOf` are rewritten recursively; each nested schema carries its own notes.
json::Value convert_anthropic_output_schema(const json::Value& schema);

}  // namespace lumivane::core::ai
