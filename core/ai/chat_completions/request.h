#pragma once

// A Responses request as the body of a chat-completions request, for Google Gemini's
// endpoint (`gemini_dialect`) and the model server on this computer (the plain form).
// A pure translation: it never fails; what the form cannot carry is dropped.

#include <map>
#include <string>

#include "core/ai/input_items.h"
#include "core/ai/responses.h"

namespace lumivane::core::ai {

// The body: `model`, `messages`, then, each only under its rule, `tools`, `tool_choice`,
// `parallel_tool_calls`, `max_tokens`, `temperature` (plain form), `response_format`
// and `reasoning_effort` (Gemini form). The client adds its own streaming members.
json::Value responses_to_chat_completions(const ResponsesBody& request, bool gemini_dialect);

// Item id to `encrypted_content` of the reasoning items that Gemini's replies made
// (format "google-gemini-v1"); a later item with the same id wins.
std::map<std::string, std::string> collect_gemini_reasoning_details(const InputItems& items);

}  // namespace lumivane::core::ai
