/*
 * Plays provider events through a translator and checks the reply events that come out. Text is
 * passed on as deltas, while blocks, usage and the stop reason are gathered until message_stop,
 * when one terminal event carries the whole reply. An error event, or an end before message_stop,
 * gives an error text in place of that terminal event. The last test takes the unstreamed path,
 * where a whole message is turned into a reply in one call.
 */
#include "core/ai/anthropic/stream.h"

#include <gtest/gtest.h>

#include "core/ai/anthropic/reply.h"
#include "tests/core/ai/translate_stream.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;
using testing::reply_of;

// Each call makes a new translator, since one gathers state over a stream and would carry blocks
// and usage into the next.
std::vector<std::string> anthropic(const std::vector<std::string_view>& events) {
  auto t = anthropic_stream_translator();
  return testing::translate(*t, events);
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.as_object().find(key);
  return m ? C(*m) : "absent";
}

// Block 2 starts before block 1, yet the reply lists blocks by index. The ping, the
// input_json_delta sent to the text block and the event after message_stop leave no trace.
TEST(AnthropicStream, TextThinkingAndToolUseBecomeOneReply) {
  const auto out = anthropic({
      R"({"type":"message_start","message":{"id":"msg_1","model":"claude","usage":{"input_tokens":12,"cache_read_input_tokens":100,"output_tokens":1}}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Look."}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})",
      R"({"type":"content_block_stop","index":0})",
      R"({"type":"ping"})",
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu_1","name":"zoom","input":{}}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"factor\":"}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"2}"}})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"I "}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"zoom."}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"x"}})",
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40,"input_tokens":null}})",
      R"({"type":"message_stop"})",
      R"({"type":"content_block_start","index":5,"content_block":{"type":"text","text":"never read"}})",
  });
  // Two text deltas and the terminal event: thinking and tool input make no events of their own. A
  // wrong size must stop the test, as the lines below index into out.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], CJ(R"({"type":"response.output_text.delta","delta":"I "})"));
  EXPECT_EQ(out[1], CJ(R"({"type":"response.output_text.delta","delta":"zoom."})"));
  ASSERT_TRUE(out[2].starts_with(R"({"type":"response.completed")"));
  const json::Value reply = reply_of(out[2]);
  EXPECT_EQ(member_text(reply, "id"), "\"msg_1\"");
  EXPECT_EQ(collect_output_text(reply), "I zoom.");
  const json::Array& output = reply.as_object().find("output")->as_array();
  ASSERT_EQ(output.size(), 3u);  // reasoning (0), message (1), call (2): in block order
  EXPECT_EQ(member_text(output[0], "type"), "\"reasoning\"");
  EXPECT_EQ(member_text(output[2], "arguments"), R"("{\"factor\":2}")");
  // Input counts from the start (a later null does not erase them), output from the delta.
  const json::Value& usage = *reply.as_object().find("usage");
  // Cached tokens count as input, 12 + 100 = 112, and are given again in the details. The output
  // count of 40 replaces the 1 from the start.
  EXPECT_EQ(member_text(usage, "input_tokens"), "112");
  EXPECT_EQ(member_text(usage, "output_tokens"), "40");
  EXPECT_EQ(member_text(usage, "input_tokens_details"), R"({"cached_tokens":100})");
}

TEST(AnthropicStream, StopReasonsDecideTheTerminalEvent) {
  const struct {
    // reason is spliced in as JSON, so it brings its own quotes and can also be null, which counts
    // as a normal end. Both length limits map to the same details.
    std::string_view reason, terminal, details;
  } cases[] = {
      {R"("max_tokens")", "response.incomplete", R"({"reason":"max_output_tokens"})"},
      {R"("model_context_window_exceeded")", "response.incomplete",
       R"({"reason":"max_output_tokens"})"},
      {R"("refusal")", "response.incomplete", R"({"reason":"content_filter"})"},
      {R"("end_turn")", "response.completed", "absent"},
      {"null", "response.completed", "absent"},
  };
  for (const auto& c : cases) {
    // The text needs a name because anthropic takes string views, so it must live until the
    // translation is over.
    const std::string delta =
        R"({"type":"message_delta","delta":{"stop_reason":)" + std::string(c.reason) + "}}";
    const auto out = anthropic(
        {R"({"type":"message_start","message":{}})", delta, R"({"type":"message_stop"})"});
    ASSERT_EQ(out.size(), 1u) << c.reason;
    const json::Value event = J(out[0]);
    EXPECT_EQ(member_text(event, "type"), "\"" + std::string(c.terminal) + "\"") << c.reason;
    EXPECT_EQ(member_text(reply_of(out[0]), "incomplete_details"), c.details) << c.reason;
    // No id in the start message: "msg"; usage is always there, all counts 0.
    EXPECT_EQ(member_text(reply_of(out[0]), "id"), "\"msg\"");
    // The reply is a temporary that lives until the end of the statement; member_text returns a
    // string of its own, so no reference outlasts it.
    EXPECT_EQ(member_text(*reply_of(out[0]).as_object().find("usage"), "output_tokens"), "0");
  }
}

TEST(AnthropicStream, ErrorsAndCutStreamsFail) {
  // An error event ends the stream after what came before it, with the status its type
  // stands for (overloaded: 529, a status of 500 and above).
  EXPECT_EQ(
      anthropic(
          {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"a"}})",
           R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}),
      (std::vector<std::string>{CJ(R"({"type":"response.output_text.delta","delta":"a"})"),
                                "error: The AI provider is unavailable. Try again shortly. "
                                "(Overloaded)"}));
  // The provider's own message is put in brackets after a fixed sentence chosen by the error type.
  EXPECT_EQ(anthropic({R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})"}),
            std::vector<std::string>{
                "error: The AI provider is rate limiting requests. Try again shortly. (slow)"});
  // A body that ends before `message_stop` is no complete answer.
  EXPECT_EQ(anthropic({R"({"type":"message_start","message":{"id":"m"}})"}),
            std::vector<std::string>{"error: " + std::string(kInterruptedBeforeCompleteText)});
}

TEST(AnthropicReply, WholeMessage) {
  const json::Value reply = anthropic_message_to_reply(J(R"({
      "id": "msg_2", "model": "claude", "stop_reason": "end_turn",
      "content": [{"type": "text", "text": "Hi"}],
      "usage": {"input_tokens": 10, "cache_creation_input_tokens": 5,
                "cache_read_input_tokens": 100, "output_tokens": 7}})"));
  EXPECT_EQ(collect_output_text(reply), "Hi");
  const json::Value& usage = *reply.as_object().find("usage");
  // Fresh, cache-writing and cache-reading tokens are added up, 10 + 5 + 100 = 115, but only the
  // 100 that were read count as cached.
  EXPECT_EQ(member_text(usage, "input_tokens"), "115");
  EXPECT_EQ(member_text(usage, "output_tokens"), "7");
  EXPECT_EQ(member_text(usage, "input_tokens_details"), R"({"cached_tokens":100})");

  // Input that is no object still gives a reply, with the default id and no output. Its usage is
  // null, whereas a stream without counts reports zeros.
  const json::Value bare = anthropic_message_to_reply(J("[1, 2]"));
  EXPECT_EQ(member_text(bare, "id"), "\"msg\"");
  EXPECT_EQ(member_text(bare, "usage"), "null");
  EXPECT_EQ(member_text(bare, "output"), "[]");
}

}  // namespace
}  // namespace lumivane::core::ai
