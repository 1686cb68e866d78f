/*
 * Covers three steps of a call to the ChatGPT backend: shaping the request, turning a refusal into
 * a sentence, and sending with one retry. The first two are checked as tables of input and
 * expected output. The sending tests join a real transport and auth session to a fake backend,
 * which serves both the token endpoint and the model endpoint and records what it saw. A 401 leads
 * from the backend to a token refresh and back to a second send of the same request.
 */
#include "core/ai/chatgpt/backend_request.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/ai/chatgpt/chatgpt_client.h"
#include "core/ai/provider_error.h"
#include "core/net/clients.h"
#include "protocol/json/json.h"
#include "tests/core/ai/chatgpt/fake_backend.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/core/net/test_servers.h"
#include "tests/support/json_text.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;
using testing::decompressed;
using testing::FakeBackend;
using testing::make_jwt;

using lumivane::testing::parsed;

// Compares serialized text, so key order counts too: kept keys stay in place and added ones follow
// them.
std::string adapted(std::string_view request) {
  return json::to_json(adapt_chatgpt_request(parsed(request), "sess-1"));
}

TEST(ChatGptBackend, RequestsAreAdaptedForTheBackend) {
  // In order: sampling and length settings are dropped and missing instructions get a default;
  // empty instructions are kept and the include entry is not doubled; the entry is appended after
  // others and a non-string instructions value is left alone; an include that is no array stays as
  // it is; the system role becomes developer while items without a role, or that are no objects,
  // pass through; a request that is no object comes back unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"model":"m","temperature":0.2,"top_p":1,"max_output_tokens":9,"input":[]})",
       R"({"model":"m","input":[],"store":false,"stream":true,"instructions":"You are a helpful assistant.","prompt_cache_key":"sess-1","include":["reasoning.encrypted_content"]})"},
      {R"({"instructions":"","include":["reasoning.encrypted_content"]})",
       R"({"instructions":"","include":["reasoning.encrypted_content"],"store":false,"stream":true,"prompt_cache_key":"sess-1"})"},
      {R"({"include":["file_search_call.results"],"instructions":1})",
       R"({"include":["file_search_call.results","reasoning.encrypted_content"],"instructions":1,"store":false,"stream":true,"prompt_cache_key":"sess-1"})"},
      {R"({"include":"x","input":"text","instructions":"i"})",
       R"({"include":"x","input":"text","instructions":"i","store":false,"stream":true,"prompt_cache_key":"sess-1"})"},
      {R"({"instructions":"i","include":[],"input":[{"role":"system","content":"a"},{"role":"user"},{"type":"message"},"x"]})",
       R"({"instructions":"i","include":["reasoning.encrypted_content"],"input":[{"role":"developer","content":"a"},{"role":"user"},{"type":"message"},"x"],"store":false,"stream":true,"prompt_cache_key":"sess-1"})"},
      {R"([1])", R"([1])"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(adapted(request), expected) << request;
}

TEST(ChatGptBackend, RefusalsHaveTheirSentences) {
  // Fixed, so that resets_at values can be worked out: 1,699,999,000 lies 1,000 seconds in the
  // past and is shown as 0 minutes.
  constexpr std::int64_t now = 1'700'000'000;
  const std::string limit = "Your ChatGPT plan's usage limit is reached.";
  const auto resets_in = [](int seconds) {
    return R"({"error":{"type":"usage_limit_reached","resets_in_seconds":)" +
           std::to_string(seconds) + "}}";
  };
  using Kind = core::FailureKind;
  // Minutes round up and from 90 on become hours rounded to the nearest: 5,340 s is 89 minutes,
  // 5,341 s is 90 and so 2 hours; 149 minutes give 2 hours, 150 give 3. A reset of 60.0 is no
  // integer, so the sentence leaves it out. At the top of the range both fields give (2^63 - 1 -
  // now) / 3600 = 2562047787542993 hours, so adding now to resets_in_seconds has to saturate. The
  // lowest resets_at must clamp to 0 instead of wrapping when now is taken off.
  const std::tuple<int, std::string, Kind, std::string> cases[] = {
      {400, "model x is not supported when using Codex", Kind::refused,
       "Your ChatGPT plan does not offer the selected model. Choose another in Settings \u203a "
       "AI."},
      {401, "", Kind::unauthorised,
       "Your OpenAI sign-in has expired or was revoked. Sign in with OpenAI again."},
      {403, R"({"error":{"code":"usage_not_included"}})", Kind::refused,
       "Your ChatGPT plan does not include this. Use an API key instead."},
      {403, "<html>Cloudflare</html>", Kind::refused,
       "OpenAI blocked the request from this network. Try again later or use an API key."},
      {429, R"({"error":{"code":"usage_not_included"}})", Kind::refused,
       "Your ChatGPT plan does not include this. Use an API key instead."},
      {429, resets_in(600), Kind::rate_limited, limit + " It resets in about 10 minutes."},
      {429, resets_in(5340), Kind::rate_limited, limit + " It resets in about 89 minutes."},
      {429, resets_in(5341), Kind::rate_limited, limit + " It resets in about 2 hours."},
      {429, resets_in(149 * 60), Kind::rate_limited, limit + " It resets in about 2 hours."},
      {429, resets_in(150 * 60), Kind::rate_limited, limit + " It resets in about 3 hours."},
      {429, R"({"error":{"code":"usage_limit_reached","resets_at":1699999000}})",
       Kind::rate_limited, limit + " It resets in about 0 minutes."},
      {429, R"({"error":{"type":"usage_limit_reached","resets_in_seconds":60.0}})",
       Kind::rate_limited, limit},
      // Resets at the ends of the integers' range.
      {429, R"({"error":{"code":"usage_limit_reached","resets_at":-9223372036854775808}})",
       Kind::rate_limited, limit + " It resets in about 0 minutes."},
      {429, R"({"error":{"code":"usage_limit_reached","resets_at":9223372036854775807}})",
       Kind::rate_limited, limit + " It resets in about 2562047787542993 hours."},
      {429, R"({"error":{"code":"usage_limit_reached","resets_in_seconds":9223372036854775807}})",
       Kind::rate_limited, limit + " It resets in about 2562047787542993 hours."},
      {503, "<html>upstream connect error</html>", Kind::refused,
       "The request was too large for OpenAI's ChatGPT service. Start a new chat and try again."},
  };
  for (const auto& [status, body, kind, text] : cases) {
    EXPECT_EQ(map_chatgpt_error(status, body, now), (ModelCallError{kind, text})) << status << body;
  }
  // The same statuses as in the table, but a 503 without HTML and a 400 that names no unsupported
  // model fall through to the mapping shared with other providers.
  EXPECT_EQ(map_chatgpt_error(503, "busy", now), map_provider_error(503, "busy"));
  EXPECT_EQ(map_chatgpt_error(400, "{}", now), map_provider_error(400, "{}"));
}

class ChatGptSend : public ::testing::Test {
 protected:
  // The far-off exp keeps the session from refreshing by itself, although the last refresh is
  // stamped 0, so a refresh in these tests comes from a 401. The null argument stands where the
  // save callback goes.
  ChatGptSend()
      : session_({fake_.issuer(), "app_T"},
                 core::net::http_client_for(core::net::NetPurpose::OpenAiSignIn),
                 ChatGptTokens{"id", make_jwt(R"({"exp":4000000000})"), "rt", "acct-1", 0, false},
                 nullptr) {}

  // Each attempt through the provider transport.
  ModelResult<std::unique_ptr<EventStream>> send() {
    // Performs one send and leaves the decision about a second to send_chatgpt_request, which may
    // call it again with a request carrying new tokens.
    const BackendAttempt<std::unique_ptr<EventStream>> attempt =
        [this](const core::net::Request& request) { return transport_.send(request, stop_); };
    return send_chatgpt_request(fake_.base(), "sess-1", session_, request_, attempt, 0, stop_);
  }

  // Declared before session_, whose initializer asks it for the issuer address; members are built
  // in this order.
  FakeBackend fake_;
  ChatGptAuthSession session_;
  const ProviderChatGptTransport transport_{
      core::net::http_client_for(core::net::NetPurpose::CloudAi)};
  const core::runtime::StopFlag stop_ = core::runtime::make_stop_flag();
  // Already adapted, so this is exactly what the body must decompress to.
  json::Value request_ = adapt_chatgpt_request(parsed(R"({"model":"gpt","input":[]})"), "sess-1");
};

TEST_F(ChatGptSend, SendsTheCompressedRequestWithTheAccountsHeaders) {
  ASSERT_TRUE(send());
  ASSERT_EQ(fake_.seen_.size(), 1u);
  const httplib::Request& seen = fake_.seen_[0];
  // Nothing was refreshed, so the session still holds the token that was sent.
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer " + session_.tokens().access_token);
  EXPECT_EQ(seen.get_header_value("chatgpt-account-id"), "acct-1");
  EXPECT_EQ(seen.get_header_value("originator"), "codex_cli_rs");
  EXPECT_EQ(seen.get_header_value("session-id"), "sess-1");
  EXPECT_EQ(seen.get_header_value("Accept"), "text/event-stream");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Content-Encoding"), "zstd");
  // Compared after decompression, so the check does not depend on how zstd happened to pack the
  // bytes.
  EXPECT_EQ(decompressed(seen.body), json::to_json(request_));
}

TEST_F(ChatGptSend, A401IsSentOnceMoreWithRefreshedTokens) {
  // Taken in order, one for each request to the model endpoint.
  fake_.statuses_ = {401, 200};
  ASSERT_TRUE(send());
  ASSERT_EQ(fake_.seen_.size(), 2u);
  EXPECT_EQ(fake_.refreshes_, 1);
  EXPECT_EQ(fake_.seen_[1].get_header_value("Authorization"), "Bearer at-2");
  // The retry changes the token but not the compressed body, byte for byte.
  EXPECT_EQ(fake_.seen_[0].body, fake_.seen_[1].body);
}

TEST_F(ChatGptSend, TwoRefusalsOfTheTokenGiveTheExpiredText) {
  fake_.statuses_ = {401, 401};
  EXPECT_EQ(send(),
            std::unexpected(ModelCallError{
                core::FailureKind::unauthorised,
                "Your OpenAI sign-in has expired or was revoked. Sign in with OpenAI again."}));
  // The second 401 ends the call: there is no third send and no second refresh.
  EXPECT_EQ(fake_.seen_.size(), 2u);
  EXPECT_EQ(fake_.refreshes_, 1);
}

TEST_F(ChatGptSend, OtherRefusalsAreNotRetried) {
  // A retry would show up as a second seen request, a needless refresh in the other count.
  fake_.statuses_ = {429};
  EXPECT_FALSE(send());
  EXPECT_EQ(fake_.seen_.size(), 1u);
  EXPECT_EQ(fake_.refreshes_, 0);
}

TEST_F(ChatGptSend, LocalModeSendsNothing) {
  core::net::set_local_mode(true);
  const auto result = send();
  // Switched off before the checks, so that later tests can reach the network again.
  core::net::set_local_mode(false);
  // The sentence speaks of cloud AI, not of sign-in: the token was not due, so it is the model
  // request that was blocked.
  EXPECT_EQ(result, std::unexpected(ModelCallError{
                        core::FailureKind::blocked,
                        "Local mode is on, so cloud AI is off: nothing leaves this computer."}));
  EXPECT_TRUE(fake_.seen_.empty());
}

}  // namespace
}  // namespace lumivane::core::ai
