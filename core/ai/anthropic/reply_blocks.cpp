/*
 * Converts Anthropic content blocks into output parts of a Responses reply, from a whole reply or
 * from what a stream gathered. Both paths share the helpers for reasoning items and tool
 * arguments, so a block gives the same shape however it arrived. A block that has no counterpart
 * gives no part, and the callers skip it.
 */
#include "core/ai/anthropic/reply_blocks.h"

#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {
namespace {

// A function call carries its arguments as JSON text, so the object is serialised; a missing or
// non-object input becomes an empty object, which readers can still parse.
std::string input_arguments(const json::Value* input) {
  if (input && input->kind() == json::Value::Kind::object) return json::to_json(*input);
  return "{}";
}

}  // namespace

json::Value reasoning_item_from_thinking(const json::Value& block) {
  json::Array summary;
  if (const std::string* thinking = string_member(block, "thinking");
      thinking && !thinking->empty())
    summary.push_back(ObjectBuilder().set("type", "summary_text").set("text", *thinking).take());
  // The summary holds just the readable text. The copy under `anthropic` is what
  // `build_anthropic_request` looks for when it puts the thinking back into a later request.
  return ObjectBuilder()
      .set("type", "reasoning")
      .set("summary", json::Value(std::move(summary)))
      .set("anthropic", block)
      .take();
}

std::optional<OutputPart> reply_block_to_part(const json::Value& block) {
  const std::string* type = string_member(block, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    if (const std::string* text = string_member(block, "text")) return OutputText{*text};
    return std::nullopt;
  }
  if (*type == "tool_use") {
    const std::string* id = string_member(block, "id");
    const std::string* name = string_member(block, "name");
    // The id links the call to its later result and the name selects the tool, so a call lacking
    // either is left out.
    if (id == nullptr || name == nullptr) return std::nullopt;
    return OutputFunctionCall{*id, *name, input_arguments(member(block, "input"))};
  }
  if (*type == "thinking" || *type == "redacted_thinking")
    return OutputItem{reasoning_item_from_thinking(block)};
  return std::nullopt;
}

std::optional<OutputPart> stream_block_to_part(const StreamBlock& block) {
  if (const auto* text = std::get_if<StreamTextBlock>(&block)) return OutputText{text->text};
  if (const auto* thinking = std::get_if<StreamThinkingBlock>(&block)) {
    // The deltas are put back together in the form of a whole "thinking" block, signature
    // included, because that block is what later goes back to the API.
    const json::Value whole = ObjectBuilder()
                                  .set("type", "thinking")
                                  .set("thinking", thinking->thinking)
                                  .set("signature", thinking->signature)
                                  .take();
    return OutputItem{reasoning_item_from_thinking(whole)};
  }
  if (const auto* redacted = std::get_if<StreamRedactedThinkingBlock>(&block))
    return OutputItem{reasoning_item_from_thinking(redacted->start)};
  if (const auto* tool = std::get_if<StreamToolUseBlock>(&block)) {
    // The gathered text wins over the start block's input and is passed on unparsed: the pieces
    // `{"a":` and `1}` give `{"a":1}`. If the pieces hold nothing but white space, the start
    // block's input is used.
    std::string arguments = text::trim_white_space(tool->partial_json).empty()
                                ? input_arguments(&tool->input)
                                : tool->partial_json;
    return OutputFunctionCall{tool->id, tool->name, std::move(arguments)};
  }
  return std::nullopt;
}

}  // namespace lumivane::core::ai
