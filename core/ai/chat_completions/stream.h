#pragma once

// A chat-completions stream as Responses events: a text delta event for each piece of
// answer text as it arrives, then one terminal event with the whole reply. Tool calls,
// Gemini's thought signatures, the finish reason and the usage are gathered on the way
// and appear only in the terminal event's reply.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/model_client.h"
#include "core/ai/reply_assembly.h"
#include "core/ai/sse/stream_translator.h"

namespace lumivane::core::ai {

struct ToolCallAccumulator {
  std::string call_id;
  std::string name;
  std::optional<std::string> thought_signature;
  json::Value arguments;  // null until a piece arrives
};

struct ChatStreamState {
  std::optional<ReplyUsage> usage;
  std::string id;
  std::string model;
  std::string text;
  std::optional<std::string> message_signature;
  std::optional<std::string> finish_reason;
  std::map<std::uint64_t, ToolCallAccumulator> tool_calls;
  bool gemini_dialect = false;
};

using StreamEvents = std::expected<std::vector<ResponsesEvent>, ModelCallError>;

// {`type` "response.output_text.delta", `delta`}.
ResponsesEvent output_text_delta_event(std::string text);
// {`type` "response.incomplete" or "response.completed" by the reply's status, `response`}.
ResponsesEvent terminal_event(ResponsesReply reply);

// The events of one chunk; a chunk with an `error` fails.
StreamEvents parse_chat_stream_chunk(ChatStreamState& state, const json::Value& chunk);
// The terminal event; fails when nothing at all arrived, or by Gemini's finish reason.
StreamEvents finish_chat_stream(const ChatStreamState& state);

inline constexpr std::string_view kNothingSentText =
    "The AI provider ended the response without sending anything.";

// The translator that drives both over a stream's chunks. A stream that ends with
// neither a finish reason nor the "[DONE]" mark was cut short, and fails as interrupted
// rather than passing for a complete answer.
std::unique_ptr<StreamTranslator> chat_stream_translator(bool gemini_dialect);

}  // namespace lumivane::core::ai
