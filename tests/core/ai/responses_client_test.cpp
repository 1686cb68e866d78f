/*
 * Drives ResponsesClient against a fake provider and checks both what it sends and what it hands
 * back. complete gives one reply or a failure; stream first gives an opened stream or a failure,
 * and then items, the last of which may itself be a failure. The tests with a server set its
 * routes before starting it, then build a client from a base URL to which the client adds
 * "/responses". The last two tests cover refusals the client makes by itself, in local mode and
 * for a key over plain http.
 */
#include "core/ai/responses_client.h"

#include <gtest/gtest.h>

#include "core/ai/provider_error.h"
#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using lumivane::testing::run;
using testing::CJ;
using testing::FakeProvider;
using testing::J;

class ResponsesClientTest : public testing::ClientTest {
 protected:
  // The default key lets a test name one only when it matters; the base is passed as it stands, so
  // trailing slashes reach the client.
  std::shared_ptr<ResponsesClient> client(const std::string& base, std::string key = "sk-test") {
    return std::make_shared<ResponsesClient>(base, std::move(key), cloud_http());
  }
};

TEST_F(ResponsesClientTest, CompleteSendsTheRequestWithItsHeadersOnly) {
  FakeProvider fake;
  fake.post("/v1/responses", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"resp_1","status":"completed","error":null,"output":[]})",
                    "application/json");
  });
  fake.start();
  // Trailing slashes of the base are dropped; `stream` is removed.
  auto reply = run(client(fake.url("/v1///"))
                       ->complete(J(R"({"model":"gpt","stream":true,"input":"Hi","store":false})"),
                                  core::runtime::make_stop_flag()));
  ASSERT_TRUE(reply) << reply.error().message;
  // The null "error" member does not make this reply a failure; RefusalsBecomeOneSentence has the
  // contrast, an error object under a successful status.
  EXPECT_EQ(testing::C(*reply), R"({"id":"resp_1","status":"completed","error":null,"output":[]})");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.body, CJ(R"({"model":"gpt","store":false,"input":"Hi"})"));
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(r.header("HTTP-Referer"), std::string(kAttributionReferer));
  EXPECT_EQ(r.header("X-Title"), "Lumivane");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("User-Agent"), "Lumivane/0.2.0");
  // Nothing of the client library's own (no Accept, no Expect).
  auto names = r.header_names();
  std::sort(names.begin(), names.end());
  // The names are sorted first, so the check is on the exact set of headers and not on their
  // order. A header added by the HTTP library would make the lists differ.
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Length", "Content-Type",
                                             "HTTP-Referer", "Host", "User-Agent", "X-Title"}));
}

// The provider member is added when three things hold: the client's flag is set, the text format
// is "json_schema", and the body has no "provider" yet. Even an empty "provider" object counts as
// the caller's own choice and is left alone. No request is sent here, so the host need not exist.
TEST_F(ResponsesClientTest, RequireParametersOnlyForSchemaAnswersWithoutProvider) {
  auto routed = client("https://example.invalid/v1");
  routed->require_parameters = true;
  const struct {
    std::string_view in, out;
  } cases[] = {
      {R"({"text":{"format":{"type":"json_schema","name":"x"}},"model":"m"})",
       R"({"text":{"format":{"type":"json_schema","name":"x"}},"model":"m","provider":{"require_parameters":true}})"},
      {R"({"text":{"format":{"type":"json_schema"}},"provider":{}})",
       R"({"text":{"format":{"type":"json_schema"}},"provider":{}})"},
      {R"({"text":{"format":{"type":"json_object"}}})",
       R"({"text":{"format":{"type":"json_object"}}})"},
      {R"({"model":"m"})", R"({"model":"m"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::C(require_parameters_for_schema(*routed, J(c.in))), CJ(c.out)) << c.in;
  // This client keeps the default flag, so the very body that gained a provider member above comes
  // back unchanged.
  auto direct = client("https://example.invalid/v1");
  EXPECT_EQ(testing::C(require_parameters_for_schema(*direct, J(cases[0].in))), CJ(cases[0].in));
}

TEST_F(ResponsesClientTest, StreamPassesTheProvidersEventsThrough) {
  FakeProvider fake;
  // The five writes give four items: the comment yields none, and the last two writes share an
  // event. The first byte of "ü" (C3) ends one write and its second (BC) starts the next, so
  // decoding each write separately would spoil the letter.
  fake.post("/v1/responses", [](const httplib::Request&, httplib::Response& res) {
    // A character split between two writes, a reasoning item, a keep-alive comment.
    FakeProvider::sse(
        res,
        {"event: response.created\ndata: {\"type\":\"response.created\"}\n\n", ": keep-alive\n\n",
         "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":"
         "\"reasoning\",\"encrypted_content\":\"e\"}}\n\n",
         "data: {\"type\":\"response.output_text.delta\",\"delta\":\"gr\xC3",
         "\xBC\xC3\x9F\"}\n\ndata: {\"type\":\"response.completed\",\"response\":"
         "{\"status\":\"completed\",\"usage\":{\"input_tokens\":3}}}\n\n"});
  });
  fake.start();
  auto opened =
      run(client(fake.url("/v1"))->stream(J(R"({"model":"m"})"), core::runtime::make_stop_flag()));
  ASSERT_TRUE(opened) << opened.error().message;
  const auto items = testing::item_texts(testing::drain(**opened));
  // Items come out in the order sent, each with its data as JSON; the "event:" line of the first
  // one leaves no trace.
  EXPECT_EQ(
      items,
      (std::vector<std::string>{
          R"({"type":"response.created"})",
          R"({"type":"response.output_item.done","item":{"type":"reasoning","encrypted_content":"e"}})",
          "{\"type\":\"response.output_text.delta\",\"delta\":\"gr\xC3\xBC\xC3\x9F\"}",
          R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":3}}})"}));
  // The caller's body had no "stream" member; stream adds it, just as complete takes it away.
  EXPECT_EQ(fake.requests()[0].body, CJ(R"({"model":"m","stream":true})"));
}

TEST_F(ResponsesClientTest, StreamsCutShortOrFailingEndWithAFailure) {
  FakeProvider fake;
  // The server ends after one delta without a "response.completed" event, which is how the client
  // can tell a cut from a proper end.
  fake.post("/cut/responses", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, {"data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\n\n"});
  });
  fake.post("/failed/responses", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, {"data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":"
                            "\"server_error\",\"message\":\"boom\"}}}\n\n"});
  });
  fake.start();
  auto cut = run(client(fake.url("/cut"))->stream(J("{}"), core::runtime::make_stop_flag()));
  // Opening succeeds in both cases, because the trouble shows only once the events are read. The
  // failure therefore arrives as the last item and not as the result of stream.
  ASSERT_TRUE(cut);
  EXPECT_EQ(testing::item_texts(testing::drain(**cut)).back(),
            "error: " + std::string(kInterruptedBeforeCompleteText));
  auto failed = run(client(fake.url("/failed"))->stream(J("{}"), core::runtime::make_stop_flag()));
  ASSERT_TRUE(failed);
  const auto items = testing::item_texts(testing::drain(**failed));
  // The provider's event still counts as the first item and the failure follows it. The code
  // "server_error" leads to the "unavailable" sentence, with "boom" as its detail.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], "error: The AI provider is unavailable. Try again shortly. (boom)");
}

// The two routes carry the error in different places: an "error" event has code and message at its
// top level, while "response.failed" nests them under response.error. Both must be found, as
// callers tell failures apart by kind and not by sentence.
TEST_F(ResponsesClientTest, FailuresInsideAStreamKeepTheKindTheirCodeNames) {
  FakeProvider fake;
  fake.post("/limited/responses", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, {"data: {\"type\":\"error\",\"code\":\"rate_limit_exceeded\","
                            "\"message\":\"Slow down.\",\"param\":null}\n\n"});
  });
  fake.post("/key/responses", [](const httplib::Request&, httplib::Response& res) {
    FakeProvider::sse(res, {"data: {\"type\":\"response.failed\",\"response\":{\"error\":{"
                            "\"code\":\"invalid_api_key\",\"message\":\"Bad key.\"}}}\n\n"});
  });
  fake.start();
  const std::pair<std::string, ModelCallError> cases[] = {
      {"/limited",
       {core::FailureKind::rate_limited,
        "The AI provider is rate limiting requests. Try again shortly. (Slow down.)"}},
      {"/key",
       {core::FailureKind::unauthorised,
        "The AI provider rejected the API key. Check it in Settings \u203a AI. (Bad key.)"}},
  };
  for (const auto& [path, failure] : cases) {
    auto opened = run(client(fake.url(path))->stream(J("{}"), core::runtime::make_stop_flag()));
    ASSERT_TRUE(opened);
    const auto items = testing::drain(**opened);
    ASSERT_EQ(items.size(), 2u);
    // Compares the whole failure, kind included, where the test before this one looks only at the
    // text.
    EXPECT_EQ(items[1], std::unexpected(failure)) << path;
  }
}

TEST_F(ResponsesClientTest, RefusalsBecomeOneSentence) {
  FakeProvider fake;
  // One route plays three providers, chosen by a quoted word in the request body. The quotes
  // belong to the search, so it matches a JSON string that is exactly that word.
  fake.post("/v1/responses", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"limit\"") != std::string::npos) {
      res.status = 429;
      res.set_header("retry-after", "2");
      res.set_content(R"({"error":{"message":"Rate limit reached"}})", "application/json");
    } else if (req.body.find("\"key\"") != std::string::npos) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"Incorrect API key provided"}})", "application/json");
    } else {
      // A successful status that carries an error object is no answer.
      res.set_content(R"({"error":{"code":503,"message":"upstream down"}})", "application/json");
    }
  });
  fake.start();
  auto c = client(fake.url("/v1"));
  auto limited = run(c->stream(J(R"({"case":"limit"})"), core::runtime::make_stop_flag()));
  // An HTTP refusal is known before the first event, so it is the result of stream itself.
  ASSERT_FALSE(limited);  // no stream exists
  EXPECT_EQ(limited.error().message,
            "The AI provider is rate limiting requests. Try again shortly. (Rate limit reached)");
  auto key = run(c->complete(J(R"({"case":"key"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(key);
  EXPECT_EQ(
      key.error().message,
      "The AI provider rejected the API key. Check it in Settings \u203a AI. (Incorrect API key "
      "provided)");
  auto body_error = run(c->complete(J(R"({"case":"ok"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(body_error);
  // With no failing HTTP status to go by, the code 503 inside the body picks the sentence.
  EXPECT_EQ(body_error.error().message,
            "The AI provider is unavailable. Try again shortly. (upstream down)");

  // The gateway's own mapper sees the status and body first.
  c->map_error = [](std::uint16_t status, std::string_view body) {
    // Nine characters of the body are kept, which is exactly {"error": and enough to show that the
    // mapper got the raw text.
    return ModelCallError{core::FailureKind::refused, "gateway " + std::to_string(status) + " " +
                                                          std::string(body.substr(0, 9))};
  };
  // The same request gave the rejected-key sentence earlier; now the mapper's kind and text
  // replace it completely.
  auto mapped = run(c->complete(J(R"({"case":"key"})"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error(),
            (ModelCallError{core::FailureKind::refused, "gateway 401 {\"error\":"}));
}

TEST_F(ResponsesClientTest, LocalModeRefusesBeforeConnectingEvenToThisComputer) {
  // Counts connections, so that a refusal made only after connecting would be noticed.
  testing::ConnectionCounter counter;
  set_local_mode(true);
  ::testing::internal::CaptureStderr();
  auto refused =
      run(client(counter.url("/v1"))->complete(J("{}"), core::runtime::make_stop_flag()));
  // Capturing starts before the call and ends right after it. The whole text is compared below, so
  // a second log line would fail the test too.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Local mode is on, so cloud AI is off: nothing leaves this computer.");
  EXPECT_EQ(log, "network refused (cloud AI): local mode is on\n");
  EXPECT_EQ(counter.connections(), 0);
}

TEST_F(ResponsesClientTest, KeysTravelOnlyOverHttpsOrToThisComputer) {
  // Plain http to another host, with the default key. Names under ".invalid" never resolve, so a
  // client that did try to connect would fail with some other message.
  auto far = client("http://example.invalid/v1");
  auto refused = run(far->complete(J("{}"), core::runtime::make_stop_flag()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string(kKeyInClearText));
}

}  // namespace
}  // namespace lumivane::core::ai
