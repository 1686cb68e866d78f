#pragma once

// What opening a client or testing a connection needs from the program around the
// providers: the accounts it keeps signed in and the model server it runs on this
// computer. The program gives one host for each open or test; a provider that needs
// only its configuration and the network never calls it. Every method may block.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/chatgpt/auth_session.h"
#include "core/ai/credits/credits_requests.h"
#include "core/ai/model_client.h"
#include "core/ai/setup/ai_config.h"
#include "core/failure/failure.h"
#include "protocol/ai/chatgpt_tokens.h"

namespace lumivane::core::ai {

class ProviderHost {
 public:
  virtual ~ProviderHost() = default;

  // The stored ChatGPT sign-in; none without one.
  virtual std::optional<::lumivane::ai::ChatGptTokens> chatgpt_tokens() = 0;
  // The shared session of `tokens`; fails only when no HTTP client can be made.
  virtual std::expected<std::shared_ptr<ChatGptAuthSession>, std::string> chatgpt_session(
      const ::lumivane::ai::ChatGptTokens& tokens) = 0;
  // The sign-ins' wall clock, in whole seconds since 1970.
  virtual std::int64_t unix_seconds() = 0;

  // Reads the credits account with `key` at the gateway of `settings`, and keeps the
  // answer for what the setup shows; the request ends at `stop`.
  virtual std::expected<CreditsAccount, CreditsError> read_credits_account(
      const AiSettings& settings, std::string_view key, const core::net::ExchangeStop& stop) = 0;

  // The client of the model server on this computer, the server started first, so that
  // a missing model (refused) or a server that does not start (its start's kind) is
  // reported before any request.
  virtual std::expected<ModelClientHandle, core::Failure> open_local_client() = 0;
};

}  // namespace lumivane::core::ai
