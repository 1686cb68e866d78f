#pragma once

// An Anthropic Messages event stream as Responses events: a text delta event for each
// piece of text, then at `message_stop` one terminal event with the whole reply.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/ai/anthropic/reply_blocks.h"
#include "core/ai/chat_completions/stream.h"
#include "core/ai/sse/stream_translator.h"

namespace lumivane::core::ai {

struct AnthropicStreamState {
  std::string id;
  std::string model;
  json::Object usage;  // every non-null usage member received, the last value of each
  std::optional<std::string> stop_reason;
  std::map<std::uint64_t, StreamBlock> blocks;
  bool finished = false;  // set by `message_stop`
};

// The events of one stream event; an `error` event fails.
StreamEvents parse_anthropic_event(AnthropicStreamState& state, const json::Value& event);

// The translator over a stream's events. A stream that ends before `message_stop`
// fails with `kInterruptedBeforeCompleteText`.
std::unique_ptr<StreamTranslator> anthropic_stream_translator();

}  // namespace lumivane::core::ai
