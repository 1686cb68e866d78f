/*
 * Runs the Anthropic client against a local fake provider and checks both directions: the request
 * that arrives there and the items or error that come back. The fake must have its handlers set
 * and be started before its URL is used, and its list of requests is read after the call. The last
 * test needs no server, because it looks at the client record, at requests built from it and at a
 * call refused before sending.
 */
#include "core/ai/anthropic/client.h"

#include <gtest/gtest.h>

#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using lumivane::testing::run;
using testing::FakeProvider;
using testing::J;

class AnthropicClientTest : public testing::ClientTest {
 protected:
  // The default key has spaces around it on purpose. The header check below expects "sk-ant", so
  // the client must trim what it is given.
  AnthropicModelClient model(const std::string& base, std::string key = "  sk-ant  ") {
    return AnthropicModelClient(
        new_anthropic_client(cloud_http(), base, {AnthropicAuth::Kind::ApiKey, key}));
  }
};

// A streamed answer as the Messages API writes it: named events, a ping, a tool call's
// input in pieces, and a character split between two writes.
const std::vector<std::string> kStreamPieces = {
    "event: message_start\ndata: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_7\",\"type\":"
    "\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-5-5\",\"content\":[],"
    "\"stop_reason\":null,\"usage\":{\"input_tokens\":20,\"cache_read_input_tokens\":30,"
    "\"output_tokens\":1}}}\n\n",
    "event: ping\ndata: {\"type\":\"ping\"}\n\n",
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
    "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{"
    "\"type\":\"text_delta\",\"text\":\"Mitt\xC3",
    "\xA9\"}}\n\n",
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,"
    "\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"next_slice\",\"input\":"
    "{}}}"
    "\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{"
    "\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"by\\\": \"}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{"
    "\"type\":\"input_json_delta\",\"partial_json\":\"3}\"}}\n\n",
    "event: message_delta\ndata: "
    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},"
    "\"usage\":{\"output_tokens\":15}}\n\n",
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
};

TEST_F(AnthropicClientTest, StreamsAMessageWithItsHeaders) {
  FakeProvider fake;
  fake.post("/v1/messages", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, kStreamPieces);
  });
  fake.start();
  // The base URL ends in a slash while the handler listens on /v1/messages. The call gets through
  // only if that slash is dropped before the path is joined on.
  auto opened = run(model(fake.url("/v1/"))
                        .stream(J(R"({"model":"claude-sonnet-5-5","input":"next"})"),
                                core::runtime::make_stop_flag()));
  ASSERT_TRUE(opened) << opened.error().message;
  const auto items = testing::item_texts(testing::drain(**opened));
  // Ten events or so shrink to two items: the text delta and one closing item. The ping, the block
  // starts and stops and the pieces of tool input bring no item of their own.
  ASSERT_EQ(items.size(), 2u);
  // One write ends with the byte C3 and the next starts with A9, which together are one UTF-8
  // character. It must come out whole, in a single delta.
  EXPECT_EQ(items[0], "{\"type\":\"response.output_text.delta\",\"delta\":\"Mitt\xC3\xA9\"}");
  // The tool input arrives as {"by": and then 3}, neither of which is JSON alone. The pieces are
  // joined as text into {"by": 3} under the call's id and name.
  EXPECT_NE(items[1].find(R"("call_id":"toolu_1","name":"next_slice","arguments":"{\"by\": 3}")"),
            std::string::npos)
      << items[1];
  // The Messages API counts cached input apart from the rest, so the total is 20 + 30 = 50 with 30
  // of it cached. The output count is the 15 of the last usage report, which replaces the 1 from
  // the start and is not added to it.
  EXPECT_NE(
      items[1].find(
          R"("usage":{"input_tokens":50,"input_tokens_details":{"cached_tokens":30},"output_tokens":15)"),
      std::string::npos)
      << items[1];

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-ant");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  // "(absent)" is how the fake reports a header that was not sent. An API key must travel in
  // x-api-key alone.
  EXPECT_EQ(sent[0].header("Authorization"), "(absent)");
  EXPECT_TRUE(sent[0].body.ends_with(R"(,"stream":true})")) << sent[0].body;
}

TEST_F(AnthropicClientTest, FailuresOfThePlainAndTheStreamedCall) {
  FakeProvider fake;
  fake.post("/v1/messages", [](const httplib::Request& req, httplib::Response& res) {
    // The request body picks the answer: a streamed call gets status 529, the model "error-body"
    // gets an error object, and other calls get text that is not JSON. The last two leave the
    // status unset, which httplib sends as 200.
    if (req.body.find("\"stream\":true") != std::string::npos) {
      res.status = 529;
      res.set_header("retry-after", "10");
      res.set_content(
          R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
          "application/json");
    } else if (req.body.find("\"error-body\"") != std::string::npos) {
      res.set_content(
          R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})",
          "application/json");
    } else {
      res.set_content("not json", "text/plain");
    }
  });
  fake.start();
  auto client = model(fake.url("/v1"));
  // This call and the last one in the test pass the same JSON. The stream flag that the client
  // adds is what leads them to different answers.
  auto streamed = run(client.stream(J(R"({"model":"m"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(streamed);  // no stream is handed out
  // The provider's own message is put in parentheses after the client's sentence. The ten seconds
  // of the retry-after header do not appear in it.
  EXPECT_EQ(streamed.error().message,
            "The AI provider is unavailable. Try again shortly. (Overloaded)");
  // A successful status with an error object is a failure, not an empty answer.
  auto error_body =
      run(client.complete(J(R"({"model":"error-body"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(error_body);
  EXPECT_EQ(error_body.error().message,
            "The AI provider is rate limiting requests. Try again shortly. (Slow down)");
  auto not_json = run(client.complete(J(R"({"model":"m"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(not_json);
  // The start of the message is fixed and the rest is left open, since it depends on how the parse
  // failure is worded.
  EXPECT_TRUE(not_json.error().message.starts_with("The AI request failed: "))
      << not_json.error().message;
}

TEST_F(AnthropicClientTest, BuildsItsRequestsFromTheRecord) {
  // A base URL of nothing but spaces counts as not set and gives the default. The bearer token is
  // trimmed like an API key.
  const auto blank =
      new_anthropic_client(cloud_http(), "   ", {AnthropicAuth::Kind::Bearer, " k "});
  EXPECT_EQ(blank.base_url, std::string(kDefaultAnthropicBaseUrl));
  const auto request = build_provider_request(blank, "GET", "models");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, std::string(kDefaultAnthropicBaseUrl) + "/models");
  // Exactly two headers means that a bearer client sends no x-api-key beside Authorization.
  ASSERT_EQ(request->headers.size(), 2u);
  EXPECT_EQ(request->headers[0].name, "anthropic-version");
  EXPECT_EQ(request->headers[1].name, "Authorization");
  EXPECT_EQ(request->headers[1].value, "Bearer k");
  // Both trailing slashes are removed, not just one. The key holds an escape character, which is
  // not allowed in a header value; creating the client still works, and the error appears when a
  // request is built.
  const auto bad = new_anthropic_client(cloud_http(), "https://a.invalid//",
                                        {AnthropicAuth::Kind::ApiKey, "a\x1b"});
  EXPECT_EQ(bad.base_url, "https://a.invalid");
  EXPECT_EQ(build_provider_request(bad, "POST", "messages").error(), std::string(kBadKeyText));
  // The host ends in .invalid, a name reserved never to resolve. If the key were not checked
  // before connecting, a connection failure would come back in place of this error.
  auto refused = run(AnthropicModelClient(bad).complete(J("{}"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(refused);
  // The key never left, so no sign-in is asked for: the stored key is what is wrong.
  EXPECT_EQ(refused.error(), (core::Failure{core::FailureKind::invalid_data, std::string(kBadKeyText)}));
}

}  // namespace
}  // namespace lumivane::core::ai
