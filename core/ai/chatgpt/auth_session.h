#pragma once

// The shared ChatGPT sign-in session of the backend client: the current tokens behind
// one lock, which every backend request holds while it takes its tokens and, when they
// are due, while they are refreshed, so that concurrent requests refresh only once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/sign_in/sign_in_clock.h"
#include "core/failure/failure.h"
#include "core/net/client.h"
#include "protocol/ai/chatgpt_tokens.h"

namespace lumivane::core::ai {

// Refresh when the access token expires within this many seconds.
inline constexpr std::int64_t kRefreshMargin = 300;
// Without an expiry, refresh tokens older than this (8 days).
inline constexpr std::int64_t kRefreshAge = 691'200;

class ChatGptAuthSession {
 public:
  // Called with the new tokens after every refresh, under the session's lock.
  using SaveHook = std::function<void(const ::lumivane::ai::ChatGptTokens&)>;

  ChatGptAuthSession(ChatGptSignInService service, core::net::HttpClient client,
                     ::lumivane::ai::ChatGptTokens tokens, SaveHook save,
                     std::shared_ptr<const SignInClock> clock = system_sign_in_clock());

  struct Fresh {
    std::string access_token;
    std::string account_id;
  };

  // The tokens for a backend request, refreshed first when due. With `refused` (the
  // access token a request just had refused) they are refreshed exactly when the current
  // access token is still that one; otherwise another request has refreshed already. A
  // failed refresh leaves the tokens as they were; an expired sign-in fails as
  // `unauthorised`. A refresh ends at `stop`.
  std::expected<Fresh, core::Failure> ensure_fresh_tokens(
      const core::net::ExchangeStop& stop, std::optional<std::string_view> refused = std::nullopt);

  bool imported();
  ::lumivane::ai::ChatGptTokens tokens();

 private:
  const ChatGptSignInService service_;
  const core::net::HttpClient client_;
  const SaveHook save_;
  const std::shared_ptr<const SignInClock> clock_;
  std::mutex mutex_;
  ::lumivane::ai::ChatGptTokens tokens_;
};

}  // namespace lumivane::core::ai
