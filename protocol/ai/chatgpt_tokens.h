#pragma once

// The stored ChatGPT sign-in, kept as JSON text in the secret store. Every field but
// `last_refresh` and `dev_import` is a secret: never log or show a record, nor the error
// of a failed read, which can quote what it found.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json/json.h"

namespace lumivane::ai {

struct ChatGptTokens {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
  std::string account_id;
  std::int64_t last_refresh = 0;  // seconds since 1970-01-01 00:00 UTC
  bool dev_import = false;        // when true, signing out does not revoke the tokens

  friend bool operator==(const ChatGptTokens&, const ChatGptTokens&) = default;
};

// Reads the whole stored text: one record in object or array form. `dev_import` may be
// left out (false).
json::Result<ChatGptTokens> read_chatgpt_tokens_json(std::string_view text);

}  // namespace lumivane::ai

namespace lumivane::json {

template <>
struct Record<ai::ChatGptTokens> {
  using T = ai::ChatGptTokens;
  static constexpr std::string_view name = "ChatGptTokens";
  static constexpr auto fields = std::tuple{
      field("id_token", &T::id_token),           field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token), field("account_id", &T::account_id),
      field("last_refresh", &T::last_refresh),   defaulted("dev_import", &T::dev_import, may_end)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::ChatGptTokens);
