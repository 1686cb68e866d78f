#pragma once

// What the program reads from the ChatGPT tokens themselves: the claims of their JSON web
// tokens (read without verifying the signature: for display and timing, never for a
// decision about access), the account's profile and the access token's expiry, and the
// token answer of the sign-in service.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/ai/chatgpt_tokens.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The JSON of the text between the first and the second "." (to the end without a
// second one); none without a "." or when that part is not base64url JSON.
std::optional<json::Value> read_jwt_claims(std::string_view token);

// The access token's `exp` when it is a JSON integer.
std::optional<std::int64_t> read_access_token_expiry(const ::lumivane::ai::ChatGptTokens& tokens);

struct ChatGptProfile {
  std::string email;
  std::string plan;
  friend bool operator==(const ChatGptProfile&, const ChatGptProfile&) = default;
};

ChatGptProfile read_chatgpt_profile(const ::lumivane::ai::ChatGptTokens& tokens);

// The `chatgpt_account_id` of the ID token's auth claim, when it is a string.
std::optional<std::string> read_chatgpt_account_id(std::string_view id_token);

// The tokens of the code exchange's answer, obtained at `now` (Unix seconds).
std::expected<::lumivane::ai::ChatGptTokens, std::string> parse_chatgpt_token_answer(
    const json::Value& answer, std::int64_t now);

// The tokens after a refresh answer: what the answer brings replaces the old values.
std::expected<::lumivane::ai::ChatGptTokens, std::string> merge_refreshed_tokens(
    const ::lumivane::ai::ChatGptTokens& current, const json::Value& answer, std::int64_t now);

}  // namespace lumivane::core::ai
