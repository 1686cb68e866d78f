#pragma once

// The ChatGPT account commands: signing in through the browser, cancelling a pending
// sign-in, and signing out.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

// Starts a sign-in and answers the sign-in page's address; the outcome comes later as
// "chatgpt-sign-in" (not for a sign-in cancelled by the command or a newer sign-in).
core::runtime::Task<std::expected<std::string, std::string>> chatgpt_sign_in(AppHandle& app);
std::expected<std::string, std::string> start_chatgpt_sign_in(AppHandle& app);

void chatgpt_sign_in_cancel(AppHandle& app, AppState& state);

// Forgets the stored sign-in and revokes it at OpenAI; rejects, after forgetting it,
// when OpenAI could not be told.
core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> chatgpt_sign_out(
    AppHandle& app);
std::expected<::lumivane::ai::AiSetupStatus, std::string> sign_out_of_chatgpt(AppHandle& app);

}  // namespace lumivane::app
