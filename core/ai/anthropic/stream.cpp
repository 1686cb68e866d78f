/*
 * Folds the events of an Anthropic stream into a state and turns them into Responses events.
 * `message_start` sets the id and model, block events fill the blocks by index, and
 * `message_delta` brings the stop reason and later usage. Text is passed on as it arrives, while
 * thinking and tool input are held back until `message_stop` assembles the whole reply from the
 * state. The translator class owns one state, so each stream needs its own translator.
 */
#include "core/ai/anthropic/stream.h"

#include "core/ai/anthropic/reply.h"
#include "core/ai/json_access.h"

namespace lumivane::core::ai {

namespace {

std::string text_or_empty(const json::Value* value) {
  const std::string* s = as_string(value);
  return s ? *s : std::string();
}

// Usage arrives in parts, and a later count replaces an earlier one instead of being added. If the
// start gives input 25 and output 1 and a delta gives output 40, the result is 25 and 40. A null
// is skipped so that it cannot erase a known count.
void merge_usage(json::Object& usage, const json::Value* incoming) {
  const json::Object* members = as_object(incoming);
  if (members == nullptr) return;
  for (const json::Member& m : *members) {
    if (!m.value.is_null()) usage.insert_or_assign(m.key, m.value);
  }
}

StreamBlock start_block(const json::Value* b, std::vector<ResponsesEvent>& events) {
  const std::string* type = as_string(member(b, "type"));
  if (type == nullptr) return StreamOtherBlock{};
  if (*type == "text") {
    std::string text = text_or_empty(member(b, "text"));
    // Text already in the start block is sent as a delta too, so that the deltas joined together
    // equal the text of the final reply.
    if (!text.empty()) events.push_back(output_text_delta_event(text));
    return StreamTextBlock{std::move(text)};
  }
  if (*type == "thinking")
    return StreamThinkingBlock{text_or_empty(member(b, "thinking")),
                               text_or_empty(member(b, "signature"))};
  // Redacted thinking is kept as received, to be sent back as it came; `apply_delta` changes
  // nothing in it.
  if (*type == "redacted_thinking") return StreamRedactedThinkingBlock{*b};
  if (*type == "tool_use") {
    const json::Value* input = member(b, "input");
    // The input pieces start from an empty string; the start block's own input is kept apart for
    // calls that stream no pieces.
    return StreamToolUseBlock{text_or_empty(member(b, "id")), text_or_empty(member(b, "name")),
                              std::string(), input ? *input : json::Value()};
  }
  // An unknown kind still takes its index, so its deltas find a block that ignores them.
  return StreamOtherBlock{};
}

void apply_delta(StreamBlock& block, const json::Value* delta,
                 std::vector<ResponsesEvent>& events) {
  const std::string* type = as_string(member(delta, "type"));
  if (type == nullptr) return;
  // A delta counts only when its type suits the open block. A `text_delta` for a tool block, for
  // instance, changes nothing and sends no event.
  if (auto* tool = std::get_if<StreamToolUseBlock>(&block); tool && *type == "input_json_delta") {
    if (const std::string* piece = as_string(member(delta, "partial_json")))
      tool->partial_json += *piece;
  } else if (auto* text = std::get_if<StreamTextBlock>(&block); text && *type == "text_delta") {
    if (const std::string* piece = as_string(member(delta, "text")); piece && !piece->empty()) {
      text->text += *piece;
      events.push_back(output_text_delta_event(*piece));
    }
  } else if (auto* thinking = std::get_if<StreamThinkingBlock>(&block)) {
    if (*type == "thinking_delta") {
      if (const std::string* piece = as_string(member(delta, "thinking")))
        thinking->thinking += *piece;
    } else if (*type == "signature_delta") {
      if (const std::string* piece = as_string(member(delta, "signature")))
        thinking->signature += *piece;
    }
  }
}

ResponsesEvent finished_reply(const AnthropicStreamState& state) {
  std::vector<OutputPart> parts;
  // The map is ordered by index, so the parts follow the message's block order even if the blocks
  // were started in another order.
  for (const auto& [index, block] : state.blocks) {
    if (auto part = stream_block_to_part(block)) parts.push_back(std::move(*part));
  }
  // The shared table reads a JSON value, so the stored reason is wrapped again; null stands for no
  // reason and marks nothing as incomplete.
  const json::Value reason = state.stop_reason ? json::Value(*state.stop_reason) : json::Value();
  return terminal_event(assemble_responses_reply(
      state.id, state.model, std::move(parts), anthropic_incomplete_reason(&reason),
      anthropic_usage_to_reply(json::Value(state.usage))));
}

class AnthropicStreamTranslator final : public StreamTranslator {
 public:
  void on_event(const json::Value& data) override {
    auto events = parse_anthropic_event(state_, data);
    if (!events) return fail(std::move(events.error()));
    // The events go out before `finish`, because the last of them is the terminal event with the
    // whole reply.
    for (ResponsesEvent& e : *events) emit(std::move(e));
    if (state_.finished) finish();
  }
  // The flag makes no difference: only `message_stop` completes a reply, so partial text is never
  // reported as a finished answer.
  void on_end(bool) override {
    fail(ModelCallError{core::FailureKind::incomplete,
                        std::string(kInterruptedBeforeCompleteText)});
  }

 private:
  AnthropicStreamState state_;
};

}  // namespace

StreamEvents parse_anthropic_event(AnthropicStreamState& state, const json::Value& event) {
  std::vector<ResponsesEvent> events;
  const std::string* type = string_member(event, "type");
  // An event without a text type is ignored, as are unknown types such as "ping"; both return an
  // empty list, not an error.
  if (type == nullptr) return events;
  const std::uint64_t index = as_non_negative_integer(member(event, "index")).value_or(0);
  if (*type == "message_start") {
    const json::Value* m = member(event, "message");
    const std::string* id = as_string(member(m, "id"));
    state.id = id ? *id : "msg";
    state.model = text_or_empty(member(m, "model"));
    merge_usage(state.usage, member(m, "usage"));
  } else if (*type == "message_delta") {
    if (const std::string* reason = as_string(member(member(event, "delta"), "stop_reason")))
      state.stop_reason = *reason;
    merge_usage(state.usage, member(event, "usage"));
  } else if (*type == "content_block_start") {
    // A second start for an index replaces what was gathered there.
    state.blocks.insert_or_assign(index, start_block(member(event, "content_block"), events));
  } else if (*type == "content_block_delta") {
    // A delta for an index that was never started is dropped, since the kind of its block is
    // unknown.
    if (auto found = state.blocks.find(index); found != state.blocks.end())
      apply_delta(found->second, member(event, "delta"), events);
  } else if (*type == "message_stop") {
    state.finished = true;
    events.push_back(finished_reply(state));
  } else if (*type == "error") {
    return std::unexpected(anthropic_error_failure(event));
  }
  return events;
}

std::unique_ptr<StreamTranslator> anthropic_stream_translator() {
  return std::make_unique<AnthropicStreamTranslator>();
}

}  // namespace lumivane::core::ai
