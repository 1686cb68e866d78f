#pragma once

// The provider-neutral forms of every model call: requests, replies and streamed events
// are JSON values in the form of the OpenAI Responses API, whatever provider serves the
// call. The translating clients build replies and events in this form themselves.

#include <string>
#include <string_view>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// A request as the clients send and translate it: one JSON object with `model`,
// `instructions`, `input`, `tools`, `tool_choice`, `parallel_tool_calls`, `reasoning`,
// `max_output_tokens`, `temperature`, `text`, `store`, `include`, `stream`, `provider`.
// Clients read only the members they know. The application's requests are written from
// a `ResponsesBody` (core/ai/responses_request.h).
using ResponsesBody = json::Value;
// One JSON object: `id`, `status`, `output`, `usage`, and `incomplete_details` when the
// answer is incomplete.
using ResponsesReply = json::Value;
// One JSON object with a `type`.
using ResponsesEvent = json::Value;

// The event types that every client delivers for a text answer; a completed or
// incomplete event carries the whole reply under `response` and ends the answer.
inline constexpr std::string_view kOutputTextDeltaEvent = "response.output_text.delta";
inline constexpr std::string_view kCompletedEvent = "response.completed";
inline constexpr std::string_view kIncompleteEvent = "response.incomplete";

// The answer text of a reply: the `text` of every "output_text" part of every "message"
// item, joined without separator. Anything of another shape adds nothing.
std::string collect_output_text(const ResponsesReply& reply);

}  // namespace lumivane::core::ai
