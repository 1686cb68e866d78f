#pragma once

// The requests of the ChatGPT account at OpenAI's sign-in service: the code exchange of
// a sign-in, the refresh of its tokens and the revocation at sign-out, with the user's
// sentence for each way they can fail. None of them is stoppable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/net/client.h"
#include "protocol/ai/chatgpt_tokens.h"

namespace lumivane::core::ai {

inline constexpr std::string_view kChatGptSignInExpired =
    "Your OpenAI sign-in has expired or was revoked. Sign in with OpenAI again.";

inline constexpr std::chrono::seconds kRefreshTimeLimit{45};
inline constexpr std::chrono::seconds kRevokeTimeLimit{10};

// The failure of a non-2xx answer of the sign-in service: an expired or revoked sign-in
// is `unauthorised`, any other answer has its status's kind (`provider_status_kind`).
core::Failure describe_sign_in_refusal(int status, std::string_view body);

// The failure of a request to the sign-in service that got no answer, of the transfer's
// kind.
core::Failure map_sign_in_transport_error(const core::net::TransferError& error);

// Trades the code of a callback for tokens (form POST to "{issuer}/oauth/token").
std::expected<::lumivane::ai::ChatGptTokens, std::string> exchange_chatgpt_code(
    const core::net::HttpClient& client, const ChatGptSignInService& service, std::string_view code,
    std::string_view redirect_uri, std::string_view code_verifier, std::int64_t now,
    const core::net::ExchangeStop& stop);

// New tokens for `current` (JSON POST to "{issuer}/oauth/token", 45 seconds at most).
// An imported sign-in is never refreshed (it fails as `unauthorised`).
std::expected<::lumivane::ai::ChatGptTokens, core::Failure> refresh_chatgpt_tokens(
    const core::net::HttpClient& client, const ChatGptSignInService& service,
    const ::lumivane::ai::ChatGptTokens& current, std::int64_t now,
    const core::net::ExchangeStop& stop);

// Revokes the refresh token (form POST to "{issuer}/oauth/revoke", 10 seconds at most);
// none when the service confirmed, else the sentence saying why not.
std::optional<std::string> revoke_chatgpt_sign_in(const core::net::HttpClient& client,
                                                  const ChatGptSignInService& service,
                                                  const ::lumivane::ai::ChatGptTokens& tokens,
                                                  const core::net::ExchangeStop& stop);

}  // namespace lumivane::core::ai
