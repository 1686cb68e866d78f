/*
 * Checks how ChatGPT sign-in data is built and read: the authorize address, the claims inside
 * tokens, the two kinds of token answer and the refusals. No server is started; literal JSON,
 * claims or status codes go straight into a function and the result is compared. Tokens come from
 * make_jwt, so the readers have to take the claims text back out of an encoded part. Results are
 * mostly compared as whole structs, so a change in a field the test does not mention fails too.
 */
#include "core/ai/chatgpt/token_claims.h"

#include <gtest/gtest.h>

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/chatgpt/token_requests.h"
#include "protocol/json/json.h"
#include "protocol/text/form_query.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/support/json_text.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;
using testing::make_jwt;

using lumivane::testing::parsed;

// Both trailing slashes of the issuer have to go, or the path would start with "///oauth". Values
// are form-encoded: a space in the scope becomes "+", and ":" and "/" in the redirect address
// become %3A and %2F.
TEST(ChatGptTokens, TheAuthorizeAddressCarriesItsTenPairsInOrder) {
  const std::string url = chatgpt_authorize_url({"https://auth.example//", "app_X"},
                                                "http://127.0.0.1:1455/auth/callback", "CH", "ST");
  EXPECT_EQ(url,
            "https://auth.example/oauth/authorize?response_type=code&client_id=app_X&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&code_challenge=CH&"
            "code_challenge_method=S256&state=ST&scope=openid+profile+email+offline_access+"
            "api.connectors.read+api.connectors.invoke&id_token_add_organizations=true&"
            "codex_cli_simplified_flow=true&originator=codex_cli_rs");
}

TEST(ChatGptTokens, ClaimsAreReadFromTheSecondPart) {
  EXPECT_EQ(read_jwt_claims(make_jwt(R"({"a":1})")), parsed(R"({"a":1})"));
  // Cuts the token down to ".payload": everything before the first dot and from the last dot on is
  // dropped. With "head" in front, a token without a signature part must still be readable.
  const std::string payload = make_jwt(R"({"b":2})").substr(make_jwt(R"({"b":2})").find('.'));
  EXPECT_EQ(read_jwt_claims("head" + payload.substr(0, payload.rfind('.'))), parsed(R"({"b":2})"));
  EXPECT_FALSE(read_jwt_claims("no-dot-at-all"));
  // "!" lies outside the base64url alphabet, so decoding fails here before any JSON is parsed; the
  // next case decodes but fails as JSON.
  EXPECT_FALSE(read_jwt_claims("a.!!!.c"));
  EXPECT_FALSE(read_jwt_claims("a.bm90IGpzb24.c"));  // "not json"
}

TEST(ChatGptTokens, TheExpiryIsAnIntegerExpClaimOfTheAccessToken) {
  const auto expiry = [](std::string_view claims) {
    // The id token carries exp 1, so reading the wrong token would give 1 in every case below.
    return read_access_token_expiry({make_jwt(R"({"exp":1})"), make_jwt(claims), "", "", 0, false});
  };
  EXPECT_EQ(expiry(R"({"exp":1700000300})"), 1700000300);
  EXPECT_EQ(expiry(R"({"exp":-5})"), -5);
  EXPECT_EQ(expiry(R"({"exp":1.5})"), std::nullopt);
  EXPECT_EQ(expiry(R"({"exp":"1"})"), std::nullopt);
  // This is 2^63, one more than a signed 64-bit integer can hold; it has to give no expiry rather
  // than wrap to a negative time.
  EXPECT_EQ(expiry(R"({"exp":9223372036854775808})"), std::nullopt);
  EXPECT_EQ(expiry(R"({})"), std::nullopt);
}

// The email is looked for at the top of the claims and then in the profile object. A member of the
// wrong type, such as the number 7, is passed over and the search goes on.
TEST(ChatGptTokens, TheProfileTakesTheFirstStringFound) {
  const auto profile = [](std::string_view id, std::string_view access) {
    return read_chatgpt_profile({make_jwt(id), make_jwt(access), "", "", 0, false});
  };
  EXPECT_EQ(profile(R"({"email":"a@x","https://api.openai.com/profile":{"email":"b@x"}})", "{}"),
            (ChatGptProfile{"a@x", ""}));
  EXPECT_EQ(profile(R"({"email":7,"https://api.openai.com/profile":{"email":"b@x"}})", "{}"),
            (ChatGptProfile{"b@x", ""}));
  // Email and plan both fall back to the access token when the id token has neither.
  EXPECT_EQ(profile("{}", R"({"https://api.openai.com/profile":{"email":"c@x"},
                              "https://api.openai.com/auth":{"chatgpt_plan_type":"pro"}})"),
            (ChatGptProfile{"c@x", "pro"}));
  // When both tokens name a plan, the one in the id token wins: "plus" here, not "pro".
  EXPECT_EQ(profile(R"({"email":"","https://api.openai.com/auth":{"chatgpt_plan_type":"plus"}})",
                    R"({"https://api.openai.com/auth":{"chatgpt_plan_type":"pro"}})"),
            (ChatGptProfile{"", "plus"}));
}

TEST(ChatGptTokens, TheTokenAnswerNeedsEveryTokenAndAWorkspace) {
  // An empty account id is still a string, so it counts as a workspace; only a missing id or one
  // of another type is refused below.
  const std::string id = make_jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":""}})");
  const std::string good =
      R"({"id_token":")" + id + R"(","access_token":"a","refresh_token":"r","extra":1})";
  // The second argument is stored as given in the tokens' time field, and the unknown member
  // "extra" is ignored.
  EXPECT_EQ(parse_chatgpt_token_answer(parsed(good), 42),
            (ChatGptTokens{id, "a", "r", "", 42, false}));
  const std::string incomplete = "OpenAI's sign-in answer was incomplete. Try again.";
  const std::string no_workspace = "This OpenAI account has no ChatGPT workspace.";
  // An empty token is treated like a missing one. The workspace sentence appears only where all
  // three tokens are present.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"access_token":"a","refresh_token":"r"})", incomplete},
      {R"({"id_token":"","access_token":"a","refresh_token":"r"})", incomplete},
      {R"({"id_token":")" + make_jwt("{}") + R"(","access_token":"a","refresh_token":"r"})",
       no_workspace},
      {R"({"id_token":")" +
           make_jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":1}})") +
           R"(","access_token":"a","refresh_token":"r"})",
       no_workspace},
      {R"({"id_token":")" + id + R"(","refresh_token":"r"})", incomplete},
      {R"({"id_token":")" + id + R"(","access_token":"a","refresh_token":""})", incomplete},
  };
  for (const auto& [answer, text] : bad) {
    EXPECT_EQ(parse_chatgpt_token_answer(parsed(answer), 1), std::unexpected(text)) << answer;
  }
}

TEST(ChatGptTokens, ARefreshAnswerReplacesOnlyWhatItBrings) {
  const ChatGptTokens current{"old-id", "old-at", "old-rt", "acct-old", 1, false};
  // With only an access token in the answer, the id token, refresh token and account id stay,
  // while the time moves from 1 to 9.
  EXPECT_EQ(merge_refreshed_tokens(current, parsed(R"({"access_token":"at2"})"), 9),
            (ChatGptTokens{"old-id", "at2", "old-rt", "acct-old", 9, false}));
  const std::string id =
      make_jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":"acct-2"}})");
  // A new id token brings its own account id, so "acct-old" must give way to "acct-2" along with
  // it.
  EXPECT_EQ(
      merge_refreshed_tokens(
          current,
          parsed(R"({"id_token":")" + id + R"(","access_token":"at2","refresh_token":"rt2"})"), 9),
      (ChatGptTokens{id, "at2", "rt2", "acct-2", 9, false}));
  // The access token is the one member a refresh cannot do without; a new refresh token alone is
  // no answer.
  EXPECT_FALSE(merge_refreshed_tokens(current, parsed(R"({"refresh_token":"rt2"})"), 9));
}

TEST(ChatGptTokens, RefusalsOfTheSignInServiceHaveTheirSentences) {
  const std::string expired(kChatGptSignInExpired);
  using Kind = core::FailureKind;
  // The error code may stand in error.code, in error itself or in a top-level code. In the last
  // row error.code is a number, so the search moves on to "top". Without a readable code, as with
  // the HTML body, the sentence leaves out the parentheses.
  const std::tuple<int, std::string_view, Kind, std::string> cases[] = {
      {400, R"({"error":{"code":"refresh_token_reused"}})", Kind::unauthorised, expired},
      {400, R"({"error":"invalid_grant"})", Kind::unauthorised, expired},
      {403, R"({"code":"refresh_token_expired"})", Kind::unauthorised, expired},
      {401, "", Kind::unauthorised, expired},
      {400, R"({"error":"invalid_request"})", Kind::refused,
       "OpenAI's sign-in service answered HTTP 400 (invalid_request). Try again."},
      {502, "<html>", Kind::refused, "OpenAI's sign-in service answered HTTP 502. Try again."},
      {400, R"({"error":{"code":5},"code":"top"})", Kind::refused,
       "OpenAI's sign-in service answered HTTP 400 (top). Try again."},
  };
  for (const auto& [status, body, kind, text] : cases) {
    EXPECT_EQ(describe_sign_in_refusal(status, body), (core::Failure{kind, text})) << body;
  }
}

}  // namespace
}  // namespace lumivane::core::ai
