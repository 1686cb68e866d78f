/*
 * Turns the sign-in service's JSON answers into token sets and reads claims out of the tokens. The
 * claim readers go through `read_jwt_claims`, which decodes a token's middle part, and answer none
 * or an empty string when a claim is absent. `parse_chatgpt_token_answer` builds a first set and
 * needs all three tokens, while `merge_refreshed_tokens` updates an existing set and needs only
 * the access token.
 */
#include "core/ai/chatgpt/token_claims.h"

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"

namespace lumivane::core::ai {

using ::lumivane::ai::ChatGptTokens;

namespace {

constexpr std::string_view kIncomplete = "OpenAI's sign-in answer was incomplete. Try again.";
constexpr std::string_view kNoWorkspace = "This OpenAI account has no ChatGPT workspace.";

// A missing key, a value that is no string and an empty string all give null. The pointer leads
// into `value`, which has to outlive it.
const std::string* non_empty_string(const json::Value& value, std::string_view key) {
  const std::string* text = string_member(value, key);
  return text != nullptr && !text->empty() ? text : nullptr;
}

}  // namespace

std::optional<json::Value> read_jwt_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // For "aa.bb.cc" the first cut leaves "bb.cc" and this one "bb". Without a second "." `find`
  // gives npos and `substr` keeps the rest. Padding is then removed, so padded and unpadded tokens
  // decode alike.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto bytes = text::decode_base64url(payload);
  if (!bytes) return std::nullopt;
  auto claims =
      json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

std::optional<std::int64_t> read_access_token_expiry(const ChatGptTokens& tokens) {
  const auto claims = read_jwt_claims(tokens.access_token);
  if (!claims) return std::nullopt;
  const json::Value* exp = member(*claims, "exp");
  if (exp == nullptr) return std::nullopt;
  if (exp->kind() == json::Value::Kind::i64) return exp->as_i64();
  // The parser may hold an integer as unsigned. One above INT64_MAX gives none, where a plain cast
  // would turn it into a negative time.
  if (exp->kind() == json::Value::Kind::u64 &&
      exp->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(exp->as_u64());
  }
  return std::nullopt;
}

ChatGptProfile read_chatgpt_profile(const ChatGptTokens& tokens) {
  const auto id = read_jwt_claims(tokens.id_token);
  const auto access = read_jwt_claims(tokens.access_token);
  // A typed null, so that the lookups below can run on a token that could not be read and simply
  // find nothing.
  const json::Value* none = nullptr;
  // The first candidate that is a string wins, even an empty one; only missing or non-string
  // values pass the search on.
  const auto first_string = [](std::initializer_list<const json::Value*> candidates) {
    for (const json::Value* candidate : candidates) {
      if (const std::string* text = as_string(candidate)) return *text;
    }
    return std::string();
  };
  const json::Value* id_claims = id ? &*id : none;
  const json::Value* access_claims = access ? &*access : none;
  ChatGptProfile profile;
  // The ID token is asked first, at its top level and then in its profile claim, and the access
  // token only after that.
  profile.email = first_string({member(id_claims, "email"),
                                member(member(id_claims, kChatGptProfileClaim), "email"),
                                member(member(access_claims, kChatGptProfileClaim), "email")});
  profile.plan =
      first_string({member(member(id_claims, kChatGptAuthClaim), "chatgpt_plan_type"),
                    member(member(access_claims, kChatGptAuthClaim), "chatgpt_plan_type")});
  return profile;
}

std::optional<std::string> read_chatgpt_account_id(std::string_view id_token) {
  const auto claims = read_jwt_claims(id_token);
  if (!claims) return std::nullopt;
  const std::string* id =
      as_string(member(member(*claims, kChatGptAuthClaim), "chatgpt_account_id"));
  if (id == nullptr) return std::nullopt;
  return *id;
}

std::expected<ChatGptTokens, std::string> parse_chatgpt_token_answer(const json::Value& answer,
                                                                     std::int64_t now) {
  const std::string* id_token = non_empty_string(answer, "id_token");
  if (id_token == nullptr) return std::unexpected(std::string(kIncomplete));
  // The account id is looked for before the other tokens are checked, so an answer lacking both it
  // and an access token is reported as having no workspace.
  auto account_id = read_chatgpt_account_id(*id_token);
  if (!account_id) return std::unexpected(std::string(kNoWorkspace));
  const std::string* access = non_empty_string(answer, "access_token");
  const std::string* refresh = non_empty_string(answer, "refresh_token");
  if (access == nullptr || refresh == nullptr) return std::unexpected(std::string(kIncomplete));
  // The values go in by position and the first four are all strings, so reordering the fields of
  // ChatGptTokens would mix them up without a compile error.
  return ChatGptTokens{*id_token, *access, *refresh, std::move(*account_id), now, false};
}

std::expected<ChatGptTokens, std::string> merge_refreshed_tokens(const ChatGptTokens& current,
                                                                 const json::Value& answer,
                                                                 std::int64_t now) {
  // The work is done on a copy: fields the answer does not bring keep their values, and a failure
  // leaves `current` untouched.
  ChatGptTokens tokens = current;
  if (const std::string* id_token = non_empty_string(answer, "id_token")) {
    tokens.id_token = *id_token;
    // A new ID token without an account id keeps the known one, so a renewal does not lose the
    // account.
    if (auto account_id = read_chatgpt_account_id(*id_token)) tokens.account_id = *account_id;
  }
  const std::string* access = non_empty_string(answer, "access_token");
  if (access == nullptr) return std::unexpected(std::string(kIncomplete));
  tokens.access_token = *access;
  // A missing or empty refresh token keeps the old one; a new one has to replace it, since the
  // service may accept each just once.
  if (const std::string* refresh = non_empty_string(answer, "refresh_token")) {
    tokens.refresh_token = *refresh;
  }
  tokens.last_refresh = now;
  return tokens;
}

}  // namespace lumivane::core::ai
