#pragma once

// The ChatGPT backend's side of a model call: the request rewritten into the form the
// backend takes, sent zstd-compressed with the account's token, sent once more after the
// backend refuses the token, and every refusal turned into one sentence.
//
// The sending itself goes through the provider transport, handed in as an attempt: it
// sends one request raced against the caller's stop flag and gives the open 2xx answer
// (`Open`, its body not yet read), the refused answer's status and body text, or the
// call's failure.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ai/chatgpt/auth_session.h"
#include "core/ai/model_client.h"
#include "core/net/client.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// Rewrites a Responses request for the backend: drops what it does not take, stores
// nothing, always streams, adds default instructions, keys the prompt cache and asks
// for the encrypted reasoning. A request that is not an object is given back as it is.
json::Value adapt_chatgpt_request(json::Value request, std::string_view prompt_cache_key);

// " It resets in about {m} minutes." or "... {h} hours." for a reset at `reset` (Unix
// seconds), seen at `now`.
std::string describe_usage_reset(std::int64_t reset, std::int64_t now);

// The failure of a refused backend request: an expired sign-in is `unauthorised`, a
// reached usage limit `rate_limited`, what the plan or the service does not allow
// `refused`; any other answer is `map_provider_error`'s.
ModelCallError map_chatgpt_error(int status, std::string_view body, std::int64_t now);

// The compact JSON text compressed as one zstd frame at level 3.
std::expected<std::vector<std::uint8_t>, std::string> compress_chatgpt_body(std::string_view json);

// A refused answer: its status and body text.
struct BackendRefusal {
  int status = 0;
  std::string body;
};

template <class Open>
using BackendAttempt = std::function<std::variant<Open, BackendRefusal, ModelCallError>(
    const core::net::Request& request)>;

// The POST of one attempt with its headers.
core::net::Request chatgpt_backend_request(std::string_view base_url, std::string_view session_id,
                                           const ChatGptAuthSession::Fresh& tokens,
                                           std::vector<std::uint8_t> body);

inline constexpr std::string_view kChatGptUnreachable =
    "Could not reach OpenAI. Check the network connection.";
inline constexpr std::string_view kChatGptRequestFailed = "The AI request failed.";

// The failure of an attempt that got no answer, of the transfer's kind: local mode's
// refusal, an unreachable backend or one that sent nothing in time, or any other failure.
ModelCallError map_chatgpt_send_failure(const core::net::TransferError& error);

// Sends the adapted request: the local-mode check for cloud AI first, the body made
// once, at most two attempts, the second only after a 401 of tokens that were not
// imported, with the refused token refreshed unless another request already did.
template <class Open>
ModelResult<Open> send_chatgpt_request(std::string_view base_url, std::string_view session_id,
                                       ChatGptAuthSession& session, const json::Value& adapted,
                                       const BackendAttempt<Open>& attempt, std::int64_t now,
                                       const core::net::ExchangeStop& stop);

// The parts of `send_chatgpt_request` that do not depend on the attempt's type.
namespace chatgpt_detail {
ModelResult<std::vector<std::uint8_t>> checked_body(std::string_view base_url,
                                                    const json::Value& adapted);
}

template <class Open>
ModelResult<Open> send_chatgpt_request(std::string_view base_url, std::string_view session_id,
                                       ChatGptAuthSession& session, const json::Value& adapted,
                                       const BackendAttempt<Open>& attempt, std::int64_t now,
                                       const core::net::ExchangeStop& stop) {
  auto body = chatgpt_detail::checked_body(base_url, adapted);
  if (!body) return std::unexpected(std::move(body.error()));
  std::optional<std::string> refused;
  for (int attempt_number = 1;; ++attempt_number) {
    auto tokens = session.ensure_fresh_tokens(stop, refused);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    auto answer = attempt(chatgpt_backend_request(base_url, session_id, *tokens, *body));
    if (auto* open = std::get_if<Open>(&answer)) return std::move(*open);
    if (auto* failure = std::get_if<ModelCallError>(&answer)) {
      return std::unexpected(std::move(*failure));
    }
    const BackendRefusal& refusal = std::get<BackendRefusal>(answer);
    if (refusal.status == 401 && attempt_number == 1 && !session.imported()) {
      refused = tokens->access_token;
      continue;
    }
    return std::unexpected(map_chatgpt_error(refusal.status, refusal.body, now));
  }
}

}  // namespace lumivane::core::ai
