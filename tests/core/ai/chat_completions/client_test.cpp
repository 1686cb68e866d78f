/*
 * Runs the chat completions client against a fake HTTP server, from building the request to
 * reading the reply. The fixture makes clients from a record with the base URL, the key and a
 * dialect flag. Handlers are registered and the server started before a client calls, and the fake
 * keeps the requests it got so that a test can check what was sent. A plain call returns its
 * failure directly, while a stream that breaks midway gives it as its last item.
 */
#include "core/ai/chat_completions/client.h"

#include <gtest/gtest.h>

#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using lumivane::testing::run;
using testing::CJ;
using testing::FakeProvider;
using testing::J;

class ChatCompletionsClientTest : public testing::ClientTest {
 protected:
  // The dialect flag is set on the record before the move, because the factory gets no argument
  // for it and the client takes the record over.
  ChatCompletionsModelClient model(const std::string& base, std::optional<std::string> key = {},
                                   bool gemini = false) {
    auto record = new_chat_completions_client(cloud_http(), base, key);
    record.gemini_dialect = gemini;
    return ChatCompletionsModelClient(std::move(record));
  }
};

TEST_F(ChatCompletionsClientTest, TheRecordTrimsItsBaseAndIgnoresABlankKey) {
  // Spaces around the base and all slashes at its end go, so that the path can be joined on with a
  // single slash. A key of blanks counts as no key and adds no header.
  auto record = new_chat_completions_client(cloud_http(), "  http://127.0.0.1:1/v1/// ", "   ");
  EXPECT_EQ(record.base_url, "http://127.0.0.1:1/v1");
  EXPECT_FALSE(record.api_key);
  const auto request = build_chat_completions_request(record, "GET", "models");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "http://127.0.0.1:1/v1/models");
  EXPECT_TRUE(request->headers.empty());

  // The record trims the key before it is checked, so the line break in the first one does no
  // harm. A tab within the key and the two bytes of "é" pass, while 0x01 and 0x7F are refused.
  const struct {
    std::string key;
    bool ok;
  } keys[] = {{"sk-1\n", true},
              {"sk\t1", true},
              {"sk-\xC3\xA9", true},
              {"sk\x01", false},
              {"sk\x7F", false}};
  for (const auto& k : keys) {
    auto with_key = new_chat_completions_client(cloud_http(), "https://x.invalid", k.key);
    const auto built = build_chat_completions_request(with_key, "POST", "chat/completions");
    EXPECT_EQ(built.has_value(), k.ok) << k.key;
    if (!built) {
      EXPECT_EQ(built.error(), std::string(kBadKeyText));
    }
  }
  EXPECT_FALSE(api_key_header_value("sk-1\n"));  // untrimmed, the line break is refused
}

TEST_F(ChatCompletionsClientTest, StreamsToolCallsAndUsageFromTheWire) {
  FakeProvider fake;
  // The three bytes of the ellipsis, E2 80 A6, are split over two writes, so the reader must join
  // bytes before it decodes an event. The call's arguments also come in two halves, {"fac and
  // tor":2}. The usage arrives after the finish reason, in a chunk without choices, so the
  // terminal event has to wait for it.
  fake.post("/v1beta/openai/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(
        res,
        {"data: "
         "{\"id\":\"c9\",\"model\":\"gemini-4\",\"choices\":[{\"index\":0,\"delta\":{\"role\":"
         "\"assistant\",\"content\":\"Looking \xE2\x80",
         "\xA6\"}}]}\n\n",
         "data: "
         "{\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_z\","
         "\"type\":\"function\",\"function\":{\"name\":\"set_zoom\",\"arguments\":\"{\\\"fac\"}}]}}"
         "]}"
         "\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{"
         "\"arguments\":\"tor\\\":2}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":50,\"completion_tokens\":9,"
         "\"prompt_tokens_details\":{\"cached_tokens\":20}}}\n\n",
         "data: [DONE]\n\n"});
  });
  fake.start();
  auto client = model(fake.url("/v1beta/openai/"), "key-1", true);
  auto opened = run(client.stream(J(R"({"model":"gemini-4","input":"zoom in"})"),
                                  core::runtime::make_stop_flag()));
  ASSERT_TRUE(opened) << opened.error().message;
  const auto items = testing::item_texts(testing::drain(**opened));
  // One text delta and the terminal event; the fragments of the tool call give no items of their
  // own.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0],
            "{\"type\":\"response.output_text.delta\",\"delta\":\"Looking \xE2\x80\xA6\"}");
  EXPECT_NE(
      items[1].find(
          R"({"type":"function_call","id":"fc_call_z","call_id":"call_z","name":"set_zoom","arguments":"{\"factor\":2}","status":"completed"})"),
      std::string::npos)
      << items[1];
  EXPECT_NE(
      items[1].find(
          R"("usage":{"input_tokens":50,"input_tokens_details":{"cached_tokens":20},"output_tokens":9)"),
      std::string::npos)
      << items[1];

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer key-1");
  // The API sends the usage chunk of a stream only when include_usage asks for it.
  EXPECT_TRUE(sent[0].body.ends_with(R"(,"stream":true,"stream_options":{"include_usage":true}})"))
      << sent[0].body;
}

TEST_F(ChatCompletionsClientTest, CompleteJudgesErrorsInsideSuccessfulReplies) {
  FakeProvider fake;
  fake.post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    // The model name in the request picks the answer, so one route serves all four cases.
    const auto body = J(req.body);
    const std::string model = body.as_object().find("model")->as_string();
    if (model == "limited") {
      // The HTTP status is 200 here, so the code inside the body, 429, has to decide the failure.
      res.set_content(R"({"error":{"code":429,"message":"Quota exceeded"}})", "application/json");
    } else if (model == "wrapped") {
      // A reply wrapped in a list is unwrapped, and an error member that is null doesn't count as
      // an error.
      res.set_content(
          R"([{"id":"w","error":null,"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]}])",
          "application/json");
    } else if (model == "overloaded") {
      // Each request for this model gets 503, so asking again can't turn the call into a success.
      res.status = 503;
      res.set_header("retry-after", "1");
      res.set_content(R"({"error":{"message":"The model is overloaded."}})", "application/json");
    } else {
      res.set_content(R"({"choices":[{"message":{"content":""},"finish_reason":"SAFETY"}]})",
                      "application/json");
    }
  });
  fake.start();
  const auto complete = [&](std::string_view m, bool gemini = false) {
    // run finishes the call before the statement ends, so the temporary client outlives the task
    // that uses it.
    return run(model(fake.url("/v1"), {}, gemini)
                   .complete(J(R"({"model":")" + std::string(m) + R"(","input":"x"})"),
                             core::runtime::make_stop_flag()));
  };
  auto limited = complete("limited");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message,
            "The AI provider is rate limiting requests. Try again shortly. (Quota exceeded)");
  auto wrapped = complete("wrapped");
  ASSERT_TRUE(wrapped) << wrapped.error().message;
  EXPECT_EQ(collect_output_text(*wrapped), "ok");
  auto overloaded = complete("overloaded");
  ASSERT_FALSE(overloaded);
  EXPECT_EQ(overloaded.error().message,
            "The AI provider is unavailable. Try again shortly. (The model is overloaded.)");
  // A blocked answer is a success with incomplete_details and not a failure, even though its text
  // is empty. The upper-case SAFETY is read with the dialect flag on.
  auto safety = complete("safety", true);
  ASSERT_TRUE(safety);
  EXPECT_EQ(testing::C(*safety->as_object().find("incomplete_details")),
            R"({"reason":"content_filter"})");
  // The body of a plain call has no streaming members.
  EXPECT_EQ(fake.requests()[0].body.find("stream"), std::string::npos);
}

TEST_F(ChatCompletionsClientTest, AnErrorMidStreamEndsItAfterTheTextSoFar) {
  FakeProvider fake;
  fake.post("/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, {"data: {\"choices\":[{\"delta\":{\"content\":\"Par\"}}]}\n\n",
                            "data: {\"error\":{\"code\":503,\"message\":\"backend gone\"}}\n\n",
                            "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n"});
  });
  fake.start();
  // The client is a temporary that is gone after this statement, so the stream has to be readable
  // without it. The error sits inside a reply with status 200, so opening succeeds and the failure
  // shows up only as an item.
  auto opened =
      run(model(fake.url("")).stream(J(R"({"model":"m"})"), core::runtime::make_stop_flag()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(testing::item_texts(testing::drain(**opened)),
            (std::vector<std::string>{
                R"({"type":"response.output_text.delta","delta":"Par"})",
                "error: The AI provider is unavailable. Try again shortly. (backend gone)"}));
}

}  // namespace
}  // namespace lumivane::core::ai
