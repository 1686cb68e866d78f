#pragma once

// A Responses request as the body of one Anthropic Messages call. A pure translation: it
// never fails; what the Messages form cannot carry is dropped.

#include <string>
#include <vector>

#include "core/ai/responses.h"

namespace lumivane::core::ai {

// One message while the body is built: "user" or "assistant" and its blocks.
struct AnthropicMessage {
  std::string role;
  json::Array blocks;
};

// The body: `model`, `max_tokens` (4096 unless the request gives a non-negative
// integer), `system` (with a cache marker on its last block), `messages` (neighbours of
// one role merged, every `tool_use` answered in the next user message), `tools` (cache
// marker on the last) with `tool_choice`, `temperature`, `output_config` (`effort` for
// the models that take it, `format` for a JSON schema answer). The streaming call adds
// `stream` itself.
json::Value build_anthropic_request(const ResponsesBody& request);

// Adds `blocks` to the last message when it has `role`, else as a new message; no
// blocks change nothing.
void append_message_blocks(std::vector<AnthropicMessage>& messages, const std::string& role,
                           json::Array blocks);

// The `id` of every "tool_use" block that has a text one, in block order.
std::vector<std::string> tool_use_ids(const json::Array& blocks);

}  // namespace lumivane::core::ai
