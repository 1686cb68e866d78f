// Reads arbitrary bytes as what the ChatGPT sign-in brings: as the claims of a token
// (the bytes put, base64url-encoded, between a token's dots), as the sign-in service's
// token answer and refusal, and as the stored sign-in record. The claims read back as
// the JSON they encode; an answer gives tokens only with the account its ID token names;
// a stored record that reads writes as one that reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/chatgpt/token_requests.h"
#include "protocol/ai/chatgpt_tokens.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::ai;
using ::lumivane::ai::ChatGptTokens;

namespace {

constexpr std::int64_t kNow = 1'760'000'000;

void read_answer(const json::Value& answer) {
  const ChatGptTokens current{"i.e30.s", "a.e30.s", "refresh", "account", kNow - 3600, false};
  if (auto tokens = parse_chatgpt_token_answer(answer, kNow)) {
    if (read_chatgpt_account_id(tokens->id_token) != tokens->account_id) std::abort();
    if (tokens->access_token.empty() || tokens->refresh_token.empty()) std::abort();
    (void)read_access_token_expiry(*tokens);
    (void)read_chatgpt_profile(*tokens);
  }
  if (auto merged = merge_refreshed_tokens(current, answer, kNow)) {
    if (merged->access_token.empty() || merged->last_refresh != kNow) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The bytes as a token's claims.
  const std::string token =
      "eyJhbGciOiJSUzI1NiJ9." + text::encode_base64url(std::span(data, size)) + ".c2ln";
  const auto claims = read_jwt_claims(token);
  const auto parsed = json::parse(text);
  if (claims.has_value() != parsed.has_value()) std::abort();
  if (claims && !(*claims == *parsed)) std::abort();
  const ChatGptTokens tokens{token, token, "refresh", "account", kNow, false};
  (void)read_access_token_expiry(tokens);
  const ChatGptProfile profile = read_chatgpt_profile(tokens);
  if (!text::is_valid_utf8(profile.email) || !text::is_valid_utf8(profile.plan)) std::abort();
  json::Object answer;
  answer.insert_or_assign("id_token", json::Value(token));
  answer.insert_or_assign("access_token", json::Value(token));
  answer.insert_or_assign("refresh_token", json::Value(std::string("r")));
  read_answer(json::Value(std::move(answer)));

  // The bytes as the token itself, and as the service's answers.
  (void)read_jwt_claims(text);
  (void)read_chatgpt_account_id(text);
  if (parsed) read_answer(*parsed);
  for (const int status : {400, 401, 500}) {
    if (!text::is_valid_utf8(describe_sign_in_refusal(status, text).message)) std::abort();
  }

  // The bytes as the stored sign-in.
  if (auto stored = ::lumivane::ai::read_chatgpt_tokens_json(text)) {
    auto again = ::lumivane::ai::read_chatgpt_tokens_json(json::to_json(*stored));
    if (!again || !(*again == *stored)) std::abort();
  }
  return 0;
}
