/*
 * Sends the credits requests over HTTP to a fake gateway and checks both directions: what was
 * sent, and what each answer turns into. A test sets the answer of a route, makes the call and
 * then reads the gateway's record. Most calls return either a value or an error. The revocation
 * has no value to return, so it gives an empty optional on success and a sentence on failure.
 */
#include "core/ai/credits/credits_requests.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "core/net/clients.h"
#include "tests/core/ai/credits/fake_gateway.h"

namespace lumivane::core::ai {
namespace {

// Each test gets its own fixture object, so recorded requests and a requested stop do not carry
// over to the next test.
class CreditsRequests : public ::testing::Test {
 protected:
  testing::FakeGateway gateway_;
  core::net::HttpClient client_ = core::net::http_client_for(core::net::NetPurpose::CloudAi);
  std::stop_source stop_;
};

TEST_F(CreditsRequests, TheCodeExchangeSendsItsJsonBodyAndReadsTheKey) {
  gateway_.answer(
      "POST /gw/connect/token", 200,
      R"({"accessKey":"hk-1","keyId":"k1","deviceName":"box","account":{"email":"a@x"}})");
  // The base is passed with an extra slash; if it were kept, the path would have two slashes and
  // miss the gateway's route.
  EXPECT_EQ(exchange_credits_code(client_, gateway_.base() + "/", "the-code", "verifier",
                                  "http://127.0.0.1:5000/callback", stop_.get_token()),
            (CreditsKey{"hk-1", "k1", "box", "a@x"}));
  const auto seen = gateway_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/json");
  // There is no key yet at this stage, so no Authorization header may be sent.
  EXPECT_EQ(seen[0].authorization, "");
  // The body is compared as text, which fixes the order of the members as well as their values.
  EXPECT_EQ(seen[0].body,
            R"({"grant_type":"authorization_code","code":"the-code","code_verifier":"verifier",)"
            R"("redirect_uri":"http://127.0.0.1:5000/callback","client_id":"wbnwlrzg-ghaeglr"})");
}

TEST_F(CreditsRequests, ExchangeAnswersHaveTheirSentences) {
  // An empty key and an unreadable body get the same sentence, although the status is 200. The
  // code invalid_grant is recognised only inside an error object; as a plain string it gets the
  // general sentence, like the HTML answer.
  const std::tuple<int, std::string, std::expected<CreditsKey, std::string>> cases[] = {
      {200, R"({"accessKey":"hk"})", CreditsKey{"hk", "", "", ""}},
      {200, R"({"accessKey":""})",
       std::unexpected("api.halvorix.ai did not send an access key. Try connecting again.")},
      {200, "not json",
       std::unexpected("api.halvorix.ai did not send an access key. Try connecting again.")},
      {400, R"({"error":{"code":"invalid_grant"}})",
       std::unexpected("The connection expired or was already used. Try connecting again.")},
      {400, R"({"error":"invalid_grant"})",
       std::unexpected("api.halvorix.ai could not connect this computer. Try again.")},
      {502, "<html>bad gateway</html>",
       std::unexpected("api.halvorix.ai could not connect this computer. Try again.")},
  };
  for (const auto& [status, body, expected] : cases) {
    // Setting a route again replaces its answer, so one gateway serves all rows in turn.
    gateway_.answer("POST /gw/connect/token", status, body);
    EXPECT_EQ(exchange_credits_code(client_, gateway_.base(), "c", "v", "r", stop_.get_token()),
              expected)
        << body;
  }
}

TEST_F(CreditsRequests, TheAccountReadTellsARejectedKeyFromOtherFailures) {
  // The flag in CreditsError marks a rejected key and comes without text. Other failures carry a
  // sentence instead. Only 200 counts as success: 204 is an error here, because there is no
  // account to read.
  const std::tuple<int, std::string, std::expected<CreditsAccount, CreditsError>> cases[] = {
      {200, R"({"kind":"credits"})",
       [] {
         CreditsAccount a;
         a.kind = "credits";
         return a;
       }()},
      {401, "", std::unexpected(CreditsError{true, ""})},
      {403, "", std::unexpected(CreditsError{true, ""})},
      {204, "",
       std::unexpected(CreditsError{false, "api.halvorix.ai answered HTTP 204. Try again later."})},
      {200, "{",
       std::unexpected(CreditsError{false, "api.halvorix.ai sent an unreadable answer."})},
  };
  for (const auto& [status, body, expected] : cases) {
    gateway_.answer("GET /gw/key", status, body);
    EXPECT_EQ(fetch_credits_account(client_, gateway_.base(), "hk-1", stop_.get_token()), expected)
        << status;
  }
  // The record holds all five requests; the last one stands for them in checking how the key is
  // sent.
  EXPECT_EQ(gateway_.seen().back().authorization, "Bearer hk-1");
}

TEST_F(CreditsRequests, TheRevocationCountsUnknownKeysAsRevoked) {
  // An empty optional means the key no longer needs revoking. That covers 401 and 404, where the
  // gateway does not know the key, and a 400 with not_revocable. A 400 with another code is still
  // a failure, so the status alone does not decide.
  const std::tuple<int, std::string, std::optional<std::string>> cases[] = {
      {204, "", std::nullopt},
      {401, "", std::nullopt},
      {404, "", std::nullopt},
      {400, R"({"error":{"code":"not_revocable"}})", std::nullopt},
      {400, R"({"error":{"code":"bad"}})",
       "api.halvorix.ai answered HTTP 400 while disconnecting."},
      {500, "", "api.halvorix.ai answered HTTP 500 while disconnecting."},
  };
  for (const auto& [status, body, expected] : cases) {
    gateway_.answer("DELETE /gw/key", status, body);
    EXPECT_EQ(revoke_credits_key(client_, gateway_.base(), "hk-1", stop_.get_token()), expected)
        << status << body;
  }
  EXPECT_EQ(gateway_.seen().back().method, "DELETE");
  EXPECT_EQ(gateway_.seen().back().authorization, "Bearer hk-1");
}

TEST_F(CreditsRequests, ThePlanIsReadWithoutTheKey) {
  gateway_.answer("GET /gw/plan", 200, R"({"name":"Pro","available":true})");
  // Members missing from the answer take their defaults: no price label and 0 credits.
  EXPECT_EQ(read_credits_plan(client_, gateway_.base(), stop_.get_token()),
            (CreditsPlan{"Pro", "", 0, true}));
  EXPECT_EQ(gateway_.seen().back().authorization, "");
  // A refused request and an unreadable body have separate sentences; the 200 with HTML further
  // down gives the second.
  gateway_.answer("GET /gw/plan", 503, "");
  EXPECT_EQ(read_credits_plan(client_, gateway_.base(), stop_.get_token()),
            std::unexpected(std::string("The plan is not available right now.")));
  gateway_.answer("GET /gw/plan", 200, "<html>");
  EXPECT_EQ(read_credits_plan(client_, gateway_.base(), stop_.get_token()),
            std::unexpected(std::string("The plan could not be read.")));
}

TEST_F(CreditsRequests, LocalModeSendsNothing) {
  // The client already exists when the mode is switched on, so the refusal has to happen at the
  // time of the call.
  core::net::set_local_mode(true);
  const auto key =
      exchange_credits_code(client_, gateway_.base(), "c", "v", "r", stop_.get_token());
  const auto revoked = revoke_credits_key(client_, gateway_.base(), "hk", stop_.get_token());
  // Local mode is not part of the fixture and would outlast this test, so it is switched off
  // before the results are checked; left on, it would block the requests of later tests.
  core::net::set_local_mode(false);
  const std::string refused = "Local mode is on, so cloud AI is off: nothing leaves this computer.";
  EXPECT_EQ(key, std::unexpected(refused));
  EXPECT_EQ(revoked, refused);
  EXPECT_TRUE(gateway_.seen().empty());
}

// A stopped job sends nothing: the request ends before it reaches the gateway.
TEST_F(CreditsRequests, AStoppedJobSendsNoRequest) {
  // The stop comes before the calls, so the token they receive is already stopped.
  stop_.request_stop();
  EXPECT_FALSE(fetch_credits_account(client_, gateway_.base(), "hk-1", stop_.get_token()));
  // True means failure here, the reverse of the line above: the optional holds a sentence because
  // the key was not revoked.
  EXPECT_TRUE(revoke_credits_key(client_, gateway_.base(), "hk-1", stop_.get_token()));
  EXPECT_TRUE(gateway_.seen().empty());
}

}  // namespace
}  // namespace lumivane::core::ai
