#pragma once

// The credits account commands: connecting this computer through the browser, cancelling
// a pending connection, refreshing what the setup shows and disconnecting.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "app/settings/settings_hooks.h"
#include "core/ai/credits/credits_requests.h"
#include "core/runtime/task.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

core::runtime::Task<std::expected<std::string, std::string>> credits_connect(AppHandle& app,
                                                                             bool subscribe);
std::expected<std::string, std::string> start_credits_connect(AppHandle& app, bool subscribe);

void credits_connect_cancel(AppHandle& app, AppState& state);

core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> credits_refresh(
    AppHandle& app);
// Reads the account with the stored key, or the plan without one (nothing in local
// mode), tells the page and answers the status; never fails.
::lumivane::ai::AiSetupStatus refresh_credits_status(AppHandle& app);

core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> credits_disconnect(
    AppHandle& app);
std::expected<::lumivane::ai::AiSetupStatus, std::string> disconnect_credits(AppHandle& app);

// The gateway address of the effective settings.
std::string credits_gateway_of(const EffectiveSettings& settings);

// Reads the account with `key` and records the answer in the state, unless the key or
// the gateway changed while the request ran; a recorded answer also reads the plan. The
// requests end at `stop`, the stop of the job that reads.
std::expected<core::ai::CreditsAccount, core::ai::CreditsError> read_credits_account(
    AppState& state, const EffectiveSettings& settings, std::string_view key,
    const core::net::ExchangeStop& stop);

}  // namespace lumivane::app
