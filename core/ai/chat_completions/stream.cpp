/*
 * Turns the chunks of a chat-completions stream into Responses events. Each chunk passes through
 * `parse_chat_stream_chunk`, which returns its text as delta events at once and gathers everything
 * else in a `ChatStreamState`. When the stream ends, `finish_chat_stream` reads that state and
 * builds the terminal event from it. The translator class owns the state for one stream, passes
 * events and failures on, and tells a stream that was cut short from one that sent nothing.
 */
#include "core/ai/chat_completions/stream.h"

#include <limits>

#include "core/ai/chat_completions/reply.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"

namespace lumivane::core::ai {

namespace {

// The map is ordered by index, so its last key is the largest. An empty map also gives 0, so a
// caller that must tell the two apart checks for emptiness itself.
std::uint64_t largest_index(const ChatStreamState& state) {
  return state.tool_calls.empty() ? 0 : state.tool_calls.rbegin()->first;
}

// Picks the map key of the call a piece belongs to. An explicit index wins, and the plain form
// falls back to the position in the chunk's array. In the Gemini form a piece without an id
// continues the call with the largest index, a known id returns to its own call, and a new id
// opens the next one: with calls 0 and 1 held, it gets 2.
std::uint64_t tool_call_index(const ChatStreamState& state, const json::Value& call,
                              std::uint64_t position) {
  if (auto index = as_non_negative_integer(member(call, "index"))) return *index;
  if (!state.gemini_dialect) return position;
  const std::string* id = string_member(call, "id");
  if (id == nullptr || id->empty()) return largest_index(state);
  for (const auto& [index, accumulator] : state.tool_calls) {
    if (accumulator.call_id == *id) return index;
  }
  if (state.tool_calls.empty()) return 0;
  const std::uint64_t last = largest_index(state);
  // Saturates: a provider's index of the largest value cannot wrap to the first call.
  return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

// Merges one piece into its call, which the map lookup creates on first sight. The signature, id
// and name keep the first value found, so later pieces that repeat them or leave them empty change
// nothing.
void add_tool_call_piece(ChatStreamState& state, const json::Value& call, std::uint64_t position) {
  ToolCallAccumulator& acc = state.tool_calls[tool_call_index(state, call, position)];
  if (state.gemini_dialect && !acc.thought_signature)
    acc.thought_signature = read_gemini_thought_signature(call);
  if (const std::string* id = string_member(call, "id"); id && !id->empty() && acc.call_id.empty())
    acc.call_id = *id;
  const json::Value* function = member(call, "function");
  if (const std::string* name = as_string(member(function, "name")); name && acc.name.empty())
    acc.name = *name;
  const json::Value* piece = member(function, "arguments");
  if (piece == nullptr) return;
  // The first string piece replaces the initial null and later ones are appended, so `{"a"` and
  // `:1}` join to `{"a":1}`. An object replaces whatever was gathered, and pieces of other kinds
  // are ignored.
  if (piece->kind() == json::Value::Kind::string &&
      acc.arguments.kind() == json::Value::Kind::string) {
    acc.arguments.as_string() += piece->as_string();
  } else if (piece->kind() == json::Value::Kind::string ||
             piece->kind() == json::Value::Kind::object) {
    acc.arguments = *piece;
  }
}

class ChatStreamTranslator final : public StreamTranslator {
 public:
  explicit ChatStreamTranslator(bool gemini_dialect) { state_.gemini_dialect = gemini_dialect; }

  void on_event(const json::Value& data) override {
    auto events = parse_chat_stream_chunk(state_, data);
    if (!events) return fail(std::move(events.error()));
    for (ResponsesEvent& e : *events) emit(std::move(e));
  }

  void on_end(bool saw_done) override {
    // An end with nothing gathered is let through on purpose: `finish_chat_stream` then fails with
    // the sentence for an empty answer instead of the one for an interruption.
    const bool nothing = state_.text.empty() && state_.tool_calls.empty() && !state_.finish_reason;
    if (!nothing && !saw_done && !state_.finish_reason)
      return fail(ModelCallError{core::FailureKind::incomplete,
                                 std::string(kInterruptedBeforeCompleteText)});
    auto events = finish_chat_stream(state_);
    if (!events) return fail(std::move(events.error()));
    for (ResponsesEvent& e : *events) emit(std::move(e));
    finish();
  }

 private:
  ChatStreamState state_;
};

}  // namespace

ResponsesEvent output_text_delta_event(std::string text) {
  return ObjectBuilder()
      .set("type", std::string(kOutputTextDeltaEvent))
      .set("delta", std::move(text))
      .take();
}

ResponsesEvent terminal_event(ResponsesReply reply) {
  // Must be read before the reply is moved into the event.
  const bool incomplete = is_text(member(reply, "status"), "incomplete");
  return ObjectBuilder()
      .set("type", std::string(incomplete ? kIncompleteEvent : kCompletedEvent))
      .set("response", std::move(reply))
      .take();
}

StreamEvents parse_chat_stream_chunk(ChatStreamState& state, const json::Value& raw) {
  const json::Value& chunk = unwrap_single_element_array(raw);
  if (const json::Value* error = member(chunk, "error"); error && !error->is_null())
    return std::unexpected(map_body_error(chunk));
  if (state.id.empty()) {
    const std::string* id = string_member(chunk, "id");
    state.id = id ? *id : std::string();
  }
  if (state.model.empty()) {
    const std::string* model = string_member(chunk, "model");
    state.model = model ? *model : std::string();
  }
  std::vector<ResponsesEvent> events;
  if (chunk.kind() != json::Value::Kind::object) return events;
  // Read before the choices are looked at, so a chunk that carries usage but no choices still
  // counts. A later usage object replaces an earlier one.
  if (const json::Value* usage = member(chunk, "usage"); as_object(usage))
    state.usage = read_chat_usage(*usage);
  const json::Array* choices = array_member(chunk, "choices");
  if (choices == nullptr) return events;
  for (const json::Value& choice : *choices) {
    // Only choice 0 feeds the reply; a choice without a usable index is taken as that one.
    if (auto index = as_non_negative_integer(member(choice, "index")); index && *index > 0)
      continue;
    const json::Value* delta = member(choice, "delta");
    if (const std::string* content = as_string(member(delta, "content"));
        content && !content->empty()) {
      state.text += *content;
      events.push_back(output_text_delta_event(*content));
    }
    if (state.gemini_dialect && !state.message_signature && delta != nullptr)
      state.message_signature = read_gemini_thought_signature(*delta);
    if (const json::Array* calls = as_array(member(delta, "tool_calls"))) {
      for (std::size_t p = 0; p < calls->size(); ++p) add_tool_call_piece(state, (*calls)[p], p);
    }
    if (const std::string* reason = string_member(choice, "finish_reason"))
      state.finish_reason = *reason;
  }
  return events;
}

StreamEvents finish_chat_stream(const ChatStreamState& state) {
  if (state.text.empty() && state.tool_calls.empty() && !state.finish_reason)
    return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::string(kNothingSentText)});
  auto reason = map_finish_reason(state.finish_reason, state.gemini_dialect);
  if (!reason)
    return std::unexpected(ModelCallError{core::FailureKind::refused, std::move(reason.error())});
  // The order of the parts matters to the reply: the text, even when empty, then the message's
  // signature, then the calls by index, each directly after its own signature.
  const std::string id = state.id.empty() ? "chatcmpl" : state.id;
  std::vector<OutputPart> parts;
  parts.push_back(OutputText{state.text});
  if (state.message_signature)
    parts.push_back(gemini_reasoning_item("rs_" + id, *state.message_signature));
  for (const auto& [index, acc] : state.tool_calls) {
    // A call that never got an id is named by its index, such as "call_2". Its reasoning item
    // takes the same id, which ties the signature to the call.
    std::string call_id = acc.call_id.empty() ? "call_" + std::to_string(index) : acc.call_id;
    if (acc.thought_signature)
      parts.push_back(gemini_reasoning_item(call_id, *acc.thought_signature));
    parts.push_back(
        OutputFunctionCall{std::move(call_id), acc.name, tool_arguments_text(&acc.arguments)});
  }
  std::vector<ResponsesEvent> events;
  events.push_back(terminal_event(
      assemble_responses_reply(id, state.model, std::move(parts), *reason, state.usage)));
  return events;
}

std::unique_ptr<StreamTranslator> chat_stream_translator(bool gemini_dialect) {
  return std::make_unique<ChatStreamTranslator>(gemini_dialect);
}

}  // namespace lumivane::core::ai
