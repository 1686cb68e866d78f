#pragma once

// The providers' host over the application: the ChatGPT sign-in and the credits account
// that the state keeps, and the model server on this computer that the local runtime
// runs. Made for one open or one connection test; `app` must outlive the host and every
// client opened through it.

#include "app/base/app_handle.h"
#include "core/ai/provider_host.h"

namespace lumivane::app {

class AppProviderHost final : public core::ai::ProviderHost {
 public:
  explicit AppProviderHost(AppHandle& app) : app_(app) {}

  std::optional<::lumivane::ai::ChatGptTokens> chatgpt_tokens() override;
  std::expected<std::shared_ptr<core::ai::ChatGptAuthSession>, std::string> chatgpt_session(
      const ::lumivane::ai::ChatGptTokens& tokens) override;
  std::int64_t unix_seconds() override;
  std::expected<core::ai::CreditsAccount, core::ai::CreditsError> read_credits_account(
      const core::ai::AiSettings& settings, std::string_view key,
      const core::net::ExchangeStop& stop) override;
  std::expected<core::ai::ModelClientHandle, core::Failure> open_local_client() override;

 private:
  AppHandle& app_;
};

}  // namespace lumivane::app
