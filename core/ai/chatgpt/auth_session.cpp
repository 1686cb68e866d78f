/*
 * Hands out the ChatGPT tokens and refreshes them when due. `ensure_fresh_tokens` decides by the
 * refused token if one is given, else by the expiry, else by the age of the last refresh, and
 * replaces the tokens only after a refresh succeeded.
 */
#include "core/ai/chatgpt/auth_session.h"

#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/chatgpt/token_requests.h"

namespace lumivane::core::ai {

using ::lumivane::ai::ChatGptTokens;

ChatGptAuthSession::ChatGptAuthSession(ChatGptSignInService service, core::net::HttpClient client,
                                       ChatGptTokens tokens, SaveHook save,
                                       std::shared_ptr<const SignInClock> clock)
    : service_(std::move(service)),
      client_(std::move(client)),
      save_(std::move(save)),
      clock_(std::move(clock)),
      tokens_(std::move(tokens)) {}

std::expected<ChatGptAuthSession::Fresh, core::Failure> ChatGptAuthSession::ensure_fresh_tokens(
    const core::net::ExchangeStop& stop, std::optional<std::string_view> refused) {
  std::lock_guard lock(mutex_);
  bool due = false;
  if (refused) {
    due = tokens_.access_token == *refused;
  } else {
    const std::int64_t now = clock_->unix_seconds();
    if (const auto exp = read_access_token_expiry(tokens_)) {
      // With the margin of 300, a token that expires at 1300 is due from 1000 on.
      due = *exp <= now + kRefreshMargin;
    } else {
      due = now - tokens_.last_refresh > kRefreshAge;
    }
  }
  if (due) {
    auto refreshed =
        refresh_chatgpt_tokens(client_, service_, tokens_, clock_->unix_seconds(), stop);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    // Runs while the mutex is held and before `tokens_` changes. The mutex is not recursive, so
    // the hook must not call back into this session.
    if (save_) save_(*refreshed);
    tokens_ = std::move(*refreshed);
  }
  return Fresh{tokens_.access_token, tokens_.account_id};
}

bool ChatGptAuthSession::imported() {
  std::lock_guard lock(mutex_);
  return tokens_.dev_import;
}

ChatGptTokens ChatGptAuthSession::tokens() {
  std::lock_guard lock(mutex_);
  return tokens_;
}

}  // namespace lumivane::core::ai
