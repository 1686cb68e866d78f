/*
 * Builds a Responses reply from the ordered pieces of a translated answer. Texts are held back in
 * `pending_texts` until a function call, a ready-made item or the end of the parts closes the run,
 * and then go out together as one message item. So the output keeps the order of the parts: text,
 * text, call, text gives a message, a call and a second message.
 */
#include "core/ai/reply_assembly.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {
namespace {

struct Assembly {
  // A reference, so the caller's id must outlive the assembly.
  const std::string& id;
  json::Array output;
  json::Array pending_texts;
  // Counts the messages already put out; it gives the suffix of the next one's id.
  std::uint64_t messages = 0;

  // Puts the pending texts out as one message item.
  void flush_message_item() {
    // Without this check, two calls in a row would have an empty message between them.
    if (pending_texts.empty()) return;
    std::string message_id = id;
    // With the id "r", the messages are named "r", "r_1" and "r_2".
    if (messages > 0) message_id += "_" + std::to_string(messages);
    ++messages;
    output.push_back(ObjectBuilder()
                         .set("type", "message")
                         .set("id", std::move(message_id))
                         .set("role", "assistant")
                         .set("status", "completed")
                         .set("content", json::Value(std::move(pending_texts)))
                         .take());
    // The array was moved from above; it is set to empty so that the next run of texts starts
    // afresh.
    pending_texts = {};
  }
};

// Cached tokens are reported as a detail of the input and not added to the total: 100 input, 40 of
// them cached, and 20 output give 120.
json::Value usage_object(const ReplyUsage& usage) {
  return ObjectBuilder()
      .set("input_tokens", json::Value(usage.input_tokens))
      .set("input_tokens_details",
           ObjectBuilder().set("cached_tokens", json::Value(usage.cached_input_tokens)).take())
      .set("output_tokens", json::Value(usage.output_tokens))
      .set("total_tokens", json::Value(usage.input_tokens + usage.output_tokens))
      .take();
}

}  // namespace

ResponsesReply assemble_responses_reply(const std::string& id, const std::string& model,
                                        std::vector<OutputPart> parts,
                                        const std::optional<std::string>& incomplete_reason,
                                        const std::optional<ReplyUsage>& usage) {
  Assembly a{id, {}, {}, 0};
  for (OutputPart& part : parts) {
    if (auto* text = std::get_if<OutputText>(&part)) {
      // Skipped before anything is pending, so a reply of empty texts only has no message item.
      if (text->text.empty()) continue;
      a.pending_texts.push_back(ObjectBuilder()
                                    .set("type", "output_text")
                                    .set("text", std::move(text->text))
                                    .set("annotations", json::Value(json::Array()))
                                    .take());
    } else if (auto* call = std::get_if<OutputFunctionCall>(&part)) {
      // The texts before the call must go out first, or they would land behind it.
      a.flush_message_item();
      // The chained calls run in order, so `id` is built from `call_id` before the next step moves
      // it away.
      a.output.push_back(ObjectBuilder()
                             .set("type", "function_call")
                             .set("id", "fc_" + call->call_id)
                             .set("call_id", std::move(call->call_id))
                             .set("name", std::move(call->name))
                             .set("arguments", std::move(call->arguments))
                             .set("status", "completed")
                             .take());
    } else {
      a.flush_message_item();
      a.output.push_back(std::move(std::get<OutputItem>(part).item));
    }
  }
  // Texts after the last call or item have nothing behind them to flush them.
  a.flush_message_item();

  ObjectBuilder reply;
  reply.set("id", id)
      .set("object", "response")
      .set("model", model)
      .set("status", incomplete_reason ? "incomplete" : "completed")
      .set("output", json::Value(std::move(a.output)))
      .set("usage", usage ? usage_object(*usage) : json::Value());
  if (incomplete_reason) {
    reply.set("incomplete_details", ObjectBuilder().set("reason", *incomplete_reason).take());
  }
  return reply.take();
}

}  // namespace lumivane::core::ai
