#pragma once

// The AI accounts' slots of the application state: the pending browser sign-ins, the
// ChatGPT sign-in's caches and the credits account's last answers. Each field has its
// own lock, held only to copy or replace it, never two at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/chatgpt/auth_session.h"
#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/credits/credits_account.h"
#include "core/ai/sign_in/sign_in_clock.h"
#include "core/ai/sign_in/sign_in_slot.h"
#include "core/runtime/job_group.h"
#include "protocol/ai/chatgpt_tokens.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

struct AppState;

// Where the sign-ins go and what they wait with. Set once at setup (tests point them at
// fakes before the first sign-in) and only read afterwards.
struct AccountEndpoints {
  core::ai::ChatGptSignInService chatgpt = core::ai::builtin_chatgpt_sign_in_service();
  std::vector<int> chatgpt_ports{1455, 1457};
  std::chrono::milliseconds port_retry_wait{200};
  std::shared_ptr<const core::ai::SignInClock> clock = core::ai::system_sign_in_clock();
};

// The jobs of the sign-ins' background work (their servers and their ends), run on the
// blocking pool and waited for by the slot's end, so that the state outlives them.
using AccountTasks = core::runtime::JobGroup;

struct AccountsSlot {
  // The tasks under `parent`, which must outlive the slot; a stop of the parent also
  // cancels the pending sign-ins.
  explicit AccountsSlot(core::runtime::JobNode& parent);
  // Cancels the pending sign-ins and waits for their tasks (a few seconds at most, their
  // pages' last answers included).
  ~AccountsSlot();

  AccountEndpoints endpoints;
  AccountTasks tasks;

  core::ai::SignInSlot chatgpt_sign_in;
  core::ai::SignInSlot credits_connect;
  // While the slot lives: the tasks' stop cancels both sign-ins.
  const core::runtime::JobGroup::Link sign_ins_cancel;

  // The ChatGPT sign-in: a cached copy of the stored tokens, and the shared session of
  // the backend client with the refresh token it was made for. The generation grows with
  // every sign-in and sign-out, so that a session of an older sign-in never saves.
  std::mutex tokens_mutex;
  std::optional<::lumivane::ai::ChatGptTokens> tokens;
  std::atomic<std::uint64_t> token_generation{0};
  std::mutex session_mutex;
  std::optional<std::string> session_refresh_token;
  std::shared_ptr<core::ai::ChatGptAuthSession> session;

  // The credits account's last answers.
  std::mutex account_mutex;
  std::optional<core::ai::CreditsAccount> credits_account;
  std::mutex problem_mutex;
  std::optional<std::string> credits_problem;
  std::mutex plan_mutex;
  std::optional<core::ai::CreditsPlan> credits_plan;

  // The AI setup status that the account commands answer with; the AI setup installs
  // its full builder at setup. Left empty, the status holds what the accounts know.
  std::function<::lumivane::ai::AiSetupStatus(AppState&)> build_status;
};

}  // namespace lumivane::app
