#pragma once

// An Anthropic message as a Responses reply, and the tables that the whole reply and the
// stream share: the stop reasons that make an answer incomplete, the token counts, and
// the HTTP status that stands for each error type.

#include <cstdint>
#include <optional>
#include <string>

#include "core/ai/model_client.h"
#include "core/ai/reply_assembly.h"

namespace lumivane::core::ai {

// Input tokens are `input_tokens` + `cache_creation_input_tokens` +
// `cache_read_input_tokens`; cached are `cache_read_input_tokens`; output `output_tokens`;
// each 0 unless a non-negative integer.
ReplyUsage anthropic_usage_to_reply(const json::Value& usage);

// "refusal" gives "content_filter"; "max_tokens" and "model_context_window_exceeded" give
// "max_output_tokens"; anything else none.
std::optional<std::string> anthropic_incomplete_reason(const json::Value* stop_reason);

// The status for an error object's `type` ("rate_limit_error" 429, "overloaded_error"
// 529, ...; 500 for any other).
std::uint16_t anthropic_error_status(const json::Value& error);

// Never fails: a value that is not a message gives a reply with the id "msg", no output
// and no usage.
ResponsesReply anthropic_message_to_reply(const json::Value& message);

// For a body or event of `type` "error": `map_provider_error` of its error type's status
// and the whole value as compact JSON.
ModelCallError anthropic_error_failure(const json::Value& event);

}  // namespace lumivane::core::ai
