#pragma once

// Content blocks of an Anthropic reply, whole or streamed, as pieces of a Responses
// reply. Thinking travels on as a reasoning item that carries the whole Anthropic block
// (signature included) under `anthropic`, which the request translation sends back
// unchanged in the next request of the conversation.

#include <optional>
#include <string>
#include <variant>

#include "core/ai/reply_assembly.h"

namespace lumivane::core::ai {

// {`type` "reasoning", `summary` (one "summary_text" holding a non-empty `thinking`, else
// empty), `anthropic` the block}.
json::Value reasoning_item_from_thinking(const json::Value& block);

// A "text", "tool_use", "thinking" or "redacted_thinking" block of a whole reply as its
// piece; none for other blocks and for blocks that lack what their kind needs.
std::optional<OutputPart> reply_block_to_part(const json::Value& block);

// What the stream has gathered for one content block.
struct StreamTextBlock {
  std::string text;
};
struct StreamThinkingBlock {
  std::string thinking;
  std::string signature;
};
struct StreamRedactedThinkingBlock {
  json::Value start;  // the start block as received
};
struct StreamToolUseBlock {
  std::string id;
  std::string name;
  std::string partial_json;  // gathered from the input deltas
  json::Value input;         // of the start block
};
struct StreamOtherBlock {};
using StreamBlock = std::variant<StreamTextBlock, StreamThinkingBlock, StreamRedactedThinkingBlock,
                                 StreamToolUseBlock, StreamOtherBlock>;

std::optional<OutputPart> stream_block_to_part(const StreamBlock& block);

}  // namespace lumivane::core::ai
