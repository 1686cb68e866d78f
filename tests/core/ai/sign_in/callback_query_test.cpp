/*
 * Checks how a sign-in callback's query is read against the expected state, and how the PKCE
 * values sent with a sign-in are made and compared. `describe` turns each outcome into text so
 * that one table covers them all.
 */
#include "core/ai/sign_in/callback_query.h"

#include <gtest/gtest.h>

#include "core/ai/sign_in/pkce.h"

namespace lumivane::core::ai {
namespace {

std::string describe(const CallbackOutcome& outcome) {
  if (const auto* code = std::get_if<CallbackCode>(&outcome)) return "code " + code->code;
  if (const auto* error = std::get_if<CallbackError>(&outcome)) {
    return "error " + error->error + "|" + error->description;
  }
  if (std::holds_alternative<CallbackStateMismatch>(outcome)) return "mismatch";
  return "no code";
}

TEST(CallbackQuery, ReadsTheCallbackAsTheStateAllows) {
  // The state must occur once and match whole: a repeated state is a mismatch even when both
  // copies are right, while a repeated code gives the last one. An error wins over a code.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"code=abc&state=S1", "code abc"},
      {"state=S1&code=a&code=b", "code b"},
      {"code=abc&state=S2", "mismatch"},
      {"code=abc", "mismatch"},
      {"code=abc&state=S1&state=S1", "mismatch"},
      {"code=abc&state=S", "mismatch"},
      {"code=abc&state=S1x", "mismatch"},
      {"error=access_denied&code=abc&state=S1", "error access_denied|"},
      {"error=server_error&error_description=try+again%21&state=S1",
       "error server_error|try again!"},
      {"code=&state=S1", "no code"},
      {"state=S1", "no code"},
      {"&&state=S1&&code=x&", "code x"},
  };
  for (const auto& [query, expected] : cases) {
    // Despite its name, `read_callback_error` returns every outcome, codes included.
    EXPECT_EQ(describe(read_callback_error(query, "S1")), expected) << query;
  }
}

TEST(Pkce, ValuesHaveTheirLengthsAndTheChallengeIsTheVerifiersHash) {
  const PkceValues a = make_pkce_values();
  const PkceValues b = make_pkce_values();
  // Unpadded base64url holds 6 bits a character: 64 bytes need 86 characters, and a 32-byte
  // SHA-256 hash needs 43.
  EXPECT_EQ(a.code_verifier.size(), 86u);
  EXPECT_EQ(a.code_challenge.size(), 43u);
  EXPECT_EQ(a.state.size(), 43u);
  EXPECT_NE(a.state, b.state);
  EXPECT_EQ(a.code_challenge, pkce_challenge(a.code_verifier));
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, ConstantTimeEqualityComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abd", "abc"));
  // A prefix in either direction must fail, which a comparison over the shorter length would miss.
  EXPECT_FALSE(constant_time_equal("ab", "abc"));
  EXPECT_FALSE(constant_time_equal("abcd", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace lumivane::core::ai
