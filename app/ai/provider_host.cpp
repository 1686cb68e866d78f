/*
 * Answers what a provider asks while its client is opened or tested, by passing each question on
 * to the application's state or to the local assistant's start. It stores nothing but the
 * reference to the app, whose state must be in place before the calls that read it.
 */
#include "app/ai/provider_host.h"

#include "app/ai/account_access.h"
#include "app/ai/accounts_slot.h"
#include "app/ai/credits_commands.h"
#include "app/ai/local_assistant.h"
#include "app/base/app_state.h"

namespace lumivane::app {

std::optional<::lumivane::ai::ChatGptTokens> AppProviderHost::chatgpt_tokens() {
  return load_chatgpt_tokens(*app_.state());
}

std::expected<std::shared_ptr<core::ai::ChatGptAuthSession>, std::string>
AppProviderHost::chatgpt_session(const ::lumivane::ai::ChatGptTokens& tokens) {
  return chatgpt_auth_session(*app_.state(), tokens);
}

std::int64_t AppProviderHost::unix_seconds() {
  return app_.state()->accounts->endpoints.clock->unix_seconds();
}

std::expected<core::ai::CreditsAccount, core::ai::CreditsError>
AppProviderHost::read_credits_account(const core::ai::AiSettings& settings, std::string_view key,
                                      const core::net::ExchangeStop& stop) {
  // Qualified, since the bare name would find this member and hide the free function.
  return app::read_credits_account(*app_.state(), settings, key, stop);
}

std::expected<core::ai::ModelClientHandle, core::Failure> AppProviderHost::open_local_client() {
  // Started now, so that the first request finds it running; the lease goes at once.
  auto connection = start_local_assistant(app_);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return std::make_shared<LocalAssistantClient>(app_);
}

}  // namespace lumivane::app
