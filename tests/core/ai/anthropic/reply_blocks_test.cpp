/*
 * Checks how single reply blocks become the pieces that a reply is assembled from. Whole blocks go
 * in as JSON through reply_block_to_part, and blocks gathered from a stream go in as structs
 * through stream_block_to_part. A piece is then either read directly or passed to output_of, which
 * assembles a reply from that one piece and returns its output list as text, so those comparisons
 * cover the assembly step too.
 */
#include "core/ai/anthropic/reply_blocks.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

// The reply that the pieces of a list of blocks make, so that each piece shows as the
// output item it becomes ("none" when it gives nothing).
std::string output_of(std::optional<OutputPart> part) {
  if (!part) return "none";
  std::vector<OutputPart> parts{std::move(*part)};
  const json::Value reply =
      assemble_responses_reply("r", "", std::move(parts), std::nullopt, std::nullopt);
  return C(*reply.as_object().find("output"));
}

// A field of the wrong type drops a text or a call (text 3, id 1). A tool input that is missing or
// is no object, such as [1], still gives a call, with the arguments "{}".
TEST(AnthropicReplyBlocks, TurnsEachBlockOfAWholeReplyIntoItsPiece) {
  const struct {
    const char* block;
    const char* output;
  } cases[] = {
      {R"({"type": "text", "text": "Hi", "citations": null})",
       R"([{"type": "message", "id": "r", "role": "assistant", "status": "completed",
            "content": [{"type": "output_text", "text": "Hi", "annotations": []}]}])"},
      {R"({"type": "text", "text": 3})", "none"},
      {R"({"type": "tool_use", "id": "t", "name": "zoom", "input": {"f": 2, "g": [1]}})",
       R"([{"type": "function_call", "id": "fc_t", "call_id": "t", "name": "zoom",
            "arguments": "{\"f\":2,\"g\":[1]}", "status": "completed"}])"},
      {R"({"type": "tool_use", "id": "t", "name": "zoom", "input": [1]})",
       R"([{"type": "function_call", "id": "fc_t", "call_id": "t", "name": "zoom",
            "arguments": "{}", "status": "completed"}])"},
      {R"({"type": "tool_use", "id": "t", "name": "zoom"})",
       R"([{"type": "function_call", "id": "fc_t", "call_id": "t", "name": "zoom",
            "arguments": "{}", "status": "completed"}])"},
      {R"({"type": "tool_use", "id": 1, "name": "zoom"})", "none"},
      {R"({"type": "thinking", "thinking": "Hmm.", "signature": "SIG"})",
       R"([{"type": "reasoning", "summary": [{"type": "summary_text", "text": "Hmm."}],
            "anthropic": {"type": "thinking", "thinking": "Hmm.", "signature": "SIG"}}])"},
      {R"({"type": "thinking", "thinking": "", "signature": "SIG"})",
       R"([{"type": "reasoning", "summary": [],
            "anthropic": {"type": "thinking", "thinking": "", "signature": "SIG"}}])"},
      {R"({"type": "redacted_thinking", "data": "XYZ"})",
       R"([{"type": "reasoning", "summary": [], "anthropic": {"type": "redacted_thinking", "data": "XYZ"}}])"},
      {R"({"type": "server_tool_use", "id": "s"})", "none"},
      {R"({"text": "untyped"})", "none"},
  };
  for (const auto& c : cases) {
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses.
    const std::string want = std::string(c.output) == "none" ? "none" : CJ(c.output);
    EXPECT_EQ(output_of(reply_block_to_part(J(c.block))), want) << c.block;
  }
}

TEST(AnthropicReplyBlocks, TurnsEachGatheredStreamBlockIntoItsPiece) {
  // Serves only blocks that give a function call, as std::get throws for another kind of piece.
  // The auto return type copies the string out before the local part is destroyed.
  auto call_arguments = [](const StreamBlock& block) {
    auto part = stream_block_to_part(block);
    return std::get<OutputFunctionCall>(*part).arguments;
  };
  // Blank gathered text gives way to the input from the block's start; when that is null too, the
  // arguments are "{}".
  EXPECT_EQ(call_arguments(StreamToolUseBlock{"t", "z", " \n", J(R"({"a": 1})")}), R"({"a":1})");
  EXPECT_EQ(call_arguments(StreamToolUseBlock{"t", "z", "", J("null")}), "{}");
  // Other gathered text is passed on as it came, even when cut off: the space after the colon
  // shows that it was not parsed and written anew.
  EXPECT_EQ(call_arguments(StreamToolUseBlock{"t", "z", R"({"a": 1)", J("{}")}), R"({"a": 1)");

  EXPECT_EQ(output_of(stream_block_to_part(StreamThinkingBlock{"Hmm.", ""})),
            CJ(R"([{"type": "reasoning", "summary": [{"type": "summary_text", "text": "Hmm."}],
                    "anthropic": {"type": "thinking", "thinking": "Hmm.", "signature": ""}}])"));
  EXPECT_EQ(output_of(stream_block_to_part(
                StreamRedactedThinkingBlock{J(R"({"type": "redacted_thinking", "data": "D"})")})),
            CJ(R"([{"type": "reasoning", "summary": [],
                    "anthropic": {"type": "redacted_thinking", "data": "D"}}])"));
  // An empty text still gives a piece, unlike a block of an unknown kind.
  auto text = stream_block_to_part(StreamTextBlock{""});
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<OutputText>(*text).text, "");
  EXPECT_FALSE(stream_block_to_part(StreamOtherBlock{}));
}

}  // namespace
}  // namespace lumivane::core::ai
