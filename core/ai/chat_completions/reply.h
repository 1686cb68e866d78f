#pragma once

// A chat-completions answer read into the Responses form, and the small rules that the
// whole answer and the stream of a chat-completions provider share.

#include <expected>
#include <optional>
#include <string>

#include "core/ai/model_client.h"
#include "core/ai/reply_assembly.h"

namespace lumivane::core::ai {

// The reply for a whole chat completion: the first choice's text, Gemini's thought
// signatures as reasoning items (with `gemini_dialect`), its tool calls, the finish
// reason and the usage counts.
ResponsesReply read_chat_completion(const json::Value& completion, bool gemini_dialect);

// The incomplete reason for a finish reason: none for a complete answer. Gemini's
// reasons are compared without regard to ASCII case and may fail the call outright.
std::expected<std::optional<std::string>, std::string> map_finish_reason(
    const std::optional<std::string>& finish_reason, bool gemini_dialect);

// The failure for an `error` inside a successful body or stream chunk: the status from
// its `code` when that is 400 to 599, 429 for a `code` naming a rate or usage limit, 402
// for an exhausted quota and 401 for a refused key (else 500), the detail from the whole
// body. A body that is a one-element array is read as its element.
ModelCallError map_body_error(const json::Value& body);

// The thought signature at `extra_content.google.thought_signature`, when a non-empty text.
std::optional<std::string> read_gemini_thought_signature(const json::Value& value);

// {`type` "reasoning", `id`, `summary` [], `encrypted_content`, `format` "google-gemini-v1"}:
// how Gemini's signatures travel back in the next request.
OutputPart gemini_reasoning_item(const std::string& id, const std::string& signature);

// The `text` of every object element that has a text one, joined without separator.
std::string join_text_parts(const json::Array& parts);

// Arguments as a text: a non-blank text whole, an object as its compact JSON, else "{}".
std::string tool_arguments_text(const json::Value* arguments);

// `prompt_tokens`, `prompt_tokens_details.cached_tokens` and `completion_tokens`, each 0
// unless a non-negative integer.
ReplyUsage read_chat_usage(const json::Value& usage);

}  // namespace lumivane::core::ai
