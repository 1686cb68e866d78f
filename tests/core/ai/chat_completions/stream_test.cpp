/*
 * Feeds the chunks of a streamed chat completion to a translator and checks the events that come
 * out. Text leaves as deltas, and the last event carries either the complete reply or an error.
 * Tool calls arrive in pieces and are read from that final reply by calls_of. Since pieces build
 * up across chunks, chat creates a new translator for each stream.
 */
#include "core/ai/chat_completions/stream.h"

#include <gtest/gtest.h>

#include "tests/core/ai/translate_stream.h"

namespace lumivane::core::ai {
namespace {

using testing::CJ;
using testing::reply_of;
using testing::translate;

// saw_done tells whether the body ended with "[DONE]", which is not listed among the events. It
// matters when no finish reason came: without either, the answer counts as cut short.
std::vector<std::string> chat(const std::vector<std::string_view>& events, bool gemini = false,
                              bool saw_done = true) {
  auto t = chat_stream_translator(gemini);
  return translate(*t, events, saw_done);
}

TEST(ChatStream, TextDeltasThenOneCompletedReplyWithUsage) {
  // Empty and null contents produce no delta, so five chunks give two deltas and one reply. Usage
  // comes after the finish reason, in a chunk without choices, so the reply cannot be closed as
  // soon as "stop" is seen.
  const auto out = chat({
      R"({"id":"c1","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":""}}]})",
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":null}}]})",
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})",
      R"({"id":"c1","choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":4}}})",
  });
  // Stops the test here if the count is off, because the lines below index up to out[2].
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], CJ(R"({"type":"response.output_text.delta","delta":"Hel"})"));
  EXPECT_EQ(out[1], CJ(R"({"type":"response.output_text.delta","delta":"lo"})"));
  const json::Value reply = reply_of(out[2]);
  EXPECT_EQ(collect_output_text(reply), "Hello");
  EXPECT_EQ(testing::C(*reply.as_object().find("status")), "\"completed\"");
  // Only the first chunk names the model, so it has to be remembered until the end.
  EXPECT_EQ(testing::C(*reply.as_object().find("model")), "\"m\"");
  const json::Value* usage = reply.as_object().find("usage");
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(testing::C(*usage->as_object().find("input_tokens")), "10");
  EXPECT_EQ(testing::C(*usage->as_object().find("output_tokens")), "3");
  EXPECT_EQ(testing::C(*usage->as_object().find("input_tokens_details")), R"({"cached_tokens":4})");
}

TEST(ChatStream, EndingsAndFailures) {
  // Built from the shared constants, so a change of wording there does not break these checks.
  const std::string nothing = "error: " + std::string(kNothingSentText);
  const std::string cut = "error: " + std::string(kInterruptedBeforeCompleteText);
  // Only usage: nothing was answered.
  EXPECT_EQ(chat({R"({"choices":[],"usage":{"prompt_tokens":1}})"}),
            std::vector<std::string>{nothing});
  // Text, then the body ends without a finish reason and without "[DONE]": cut short.
  EXPECT_EQ(
      chat({R"({"choices":[{"delta":{"content":"Hi"}}]})"}, false, false),
      (std::vector<std::string>{CJ(R"({"type":"response.output_text.delta","delta":"Hi"})"), cut}));
  // The same with "[DONE]": complete.
  auto done = chat({R"({"choices":[{"delta":{"content":"Hi"}}]})"});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[1].starts_with(R"({"type":"response.completed")"));
  // "length" makes the answer incomplete.
  auto length = chat({R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]})"});
  ASSERT_EQ(length.size(), 2u);
  // Only the start is compared, as the event goes on to hold the whole reply.
  EXPECT_TRUE(length[1].starts_with(R"({"type":"response.incomplete")"));
  EXPECT_NE(length[1].find(R"("incomplete_details":{"reason":"max_output_tokens"})"),
            std::string::npos);
  // An error chunk after a delta: the delta stays, the error follows, nothing after.
  auto error = chat({R"({"choices":[{"delta":{"content":"a"}}]})",
                     R"({"error":{"code":429,"message":"slow down"}})",
                     R"({"choices":[{"delta":{"content":"b"}}]})"});
  EXPECT_EQ(error, (std::vector<std::string>{
                       CJ(R"({"type":"response.output_text.delta","delta":"a"})"),
                       "error: The AI provider is rate limiting requests. Try again shortly. "
                       "(slow down)"}));
}

// The function calls of a stream's reply, as compact text.
std::vector<std::string> calls_of(const std::vector<std::string>& out) {
  std::vector<std::string> calls;
  // The stream must have ended in a reply, and out must not be empty, since back() has no element
  // to return then.
  const json::Value reply = reply_of(out.back());
  for (const json::Value& item : reply.as_object().find("output")->as_array()) {
    const auto& o = item.as_object();
    // The quotes belong to the compared text, because the value is turned back into JSON. Message
    // items are skipped here.
    if (testing::C(*o.find("type")) != "\"function_call\"") continue;
    calls.push_back(o.find("call_id")->as_string() + " " + o.find("name")->as_string() + " " +
                    o.find("arguments")->as_string());
  }
  return calls;
}

TEST(ChatStream, GathersToolCallsSplitAcrossChunks) {
  // Pieces are collected by index: "{\"f\":" and "2}" both carry 3 and join into {"f":2}. The
  // fourth chunk belongs to choice 1, so neither its call nor its "stop" is used.
  const auto out = chat({
      R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"name":"zoom","arguments":"{\"f\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_a","function":{"name":"pan","arguments":"{\"dx\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":":2}"}},{"index":3,"function":{"arguments":"2}"}}]}}]})",
      R"({"choices":[{"index":1,"delta":{"tool_calls":[{"index":0,"id":"ignored","function":{"name":"x"}}]},"finish_reason":"stop"}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
  });
  // Calls come out by ascending index, not by arrival, so pan (1) precedes zoom (3). The call that
  // never got an id is named after its index, "call_3".
  EXPECT_EQ(calls_of(out),
            (std::vector<std::string>{"call_a pan {\"dx\":2}", "call_3 zoom {\"f\":2}"}));
}

TEST(ChatStream, PlacesCallsWithoutIndexByPositionOrByGeminiIds) {
  // Without an index, the place within the chunk's list decides: "}" goes to the first call and
  // "]" to the second. The pieces are joined as text, so "[]" is kept although it is no object.
  const std::vector<std::string_view> plain_events = {
      R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"one","arguments":"{"}},{"id":"b","function":{"name":"two","arguments":"["}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"}"}},{"function":{"arguments":"]"}}]},"finish_reason":"stop"}]})",
  };
  EXPECT_EQ(calls_of(chat(plain_events)), (std::vector<std::string>{"a one {}", "b two []"}));

  // Gemini: ids tell the calls apart; a piece without an id continues the last call; an
  // `arguments` object replaces the text gathered before, a number is ignored.
  const auto gemini = chat(
      {
          R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"one","arguments":"{\"x\""}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"id":"b","function":{"name":"two","arguments":"{"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"}"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"arguments":{"x":1}}},{"id":"a","function":{"arguments":5}}]},"finish_reason":"STOP"}]})",
      },
      true);
  // Placing by position would not work here, because the first three chunks hold one piece each
  // and would all land on the first call. The piece without an id closes b, the latest call, to
  // "{}".
  EXPECT_EQ(calls_of(gemini), (std::vector<std::string>{"a one {\"x\":1}", "b two {}"}));
}

}  // namespace
}  // namespace lumivane::core::ai
