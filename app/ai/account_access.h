#pragma once

// What the account commands share: events, the browser, the stored ChatGPT sign-in and
// its session, the AI setup's hooks, the status answer, and their background tasks.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "app/settings/settings_hooks.h"
#include "core/ai/chatgpt/auth_session.h"
#include "core/ai/sign_in/sign_in_slot.h"
#include "core/runtime/task.h"
#include "protocol/ai/chatgpt_tokens.h"
#include "protocol/ai/setup_status.h"
#include "protocol/events/status.h"

namespace lumivane::app {

void emit_ai_setup_changed(AppHandle& app);
// events::kChatgptSignIn or events::kCreditsConnect with {ok, message}.
void emit_sign_in_result(AppHandle& app, events::EventName<events::SignInResult> event, bool ok,
                         std::string message);

// Opens an http or https address in the default browser, unless local mode keeps web
// links off; fails with the sentence saying why it did not.
std::expected<void, std::string> open_in_browser(AppHandle& app, std::string_view url);

// The stored ChatGPT sign-in: the cached copy, else the secret (a text that does not
// read counts as none). Does not fill the cache.
std::optional<::lumivane::ai::ChatGptTokens> load_chatgpt_tokens(AppState& state);

// Forgets the cached ChatGPT tokens and session and starts a new sign-in generation, so
// that no session of the old sign-in saves tokens any more.
void forget_chatgpt_caches(AppState& state);

// The shared session of the stored sign-in, made anew when the stored refresh token
// changed; none without a sign-in or an HTTP client. Its refreshes are saved to the
// secret store while the sign-in it was made for is still current, and only the session
// that refreshed is kept under the new refresh token.
std::shared_ptr<core::ai::ChatGptAuthSession> chatgpt_auth_session(AppState& state);
// The same for given tokens: the cached session when it was made for their refresh
// token (an empty one never matches), else a new one in its place; fails only when no
// HTTP client can be made.
std::expected<std::shared_ptr<core::ai::ChatGptAuthSession>, std::string> chatgpt_auth_session(
    AppState& state, const ::lumivane::ai::ChatGptTokens& tokens);

// The AI setup's view through its hooks: the provider in use (none while unresolved),
// and whether the AI can be used as configured.
std::optional<CurrentProvider> current_provider(AppState& state);
bool ai_usable(AppState& state);

// The accounts' part of the AI setup status: the OpenAI key and ChatGPT sign-in, the
// credits key, `gateway` (the gateway address in use), the pending sign-ins and the
// credits account's last answers.
void fill_account_setup(AppState& state, const EffectiveSettings& settings,
                        const std::string& gateway, ::lumivane::ai::AiSetupStatus& status);

// The status the account commands answer with.
::lumivane::ai::AiSetupStatus account_setup_status(AppState& state);

// When the system refuses a sign-in the thread it needs.
inline constexpr std::string_view kSignInNotStarted = "The sign-in could not start. Try again.";

// Runs `work` on a thread of its own, owned by the accounts slot so that the state waits
// for it before it goes; false when no thread could be started. What escapes `work` is
// handed to `failed` (when given) with its text.
// Why `start_account_task` refused: the program is ending, or the sign-in could not start.
std::string account_task_refusal(AppState& state);
[[nodiscard]] bool start_account_task(AppState& state, std::move_only_function<void()> work,
                                      std::move_only_function<void(std::string)> failed = {});

// The last steps of starting a sign-in whose server runs: registers it in `slot` (an
// older sign-in that registers after a newer one stops itself and fails with
// `newer_text`: the newer one's page is the one the user has in front of them), tells
// the page, opens `page` in the browser (a failure is one line on standard error after
// `diagnostic_prefix`) and starts `finish`, which sends `result_event`; a finish that
// throws sends it as a failure with the exception's text. Answers `page`.
std::expected<std::string, std::string> announce_sign_in(
    AppHandle& app, core::ai::SignInSlot& slot, std::uint64_t generation,
    const core::runtime::StopFlag& stop, std::string page, std::string_view newer_text,
    std::string_view diagnostic_prefix, events::EventName<events::SignInResult> result_event,
    std::function<void()> finish);

// A command body that blocks, run on the blocking pool.
template <class T, class F>
core::runtime::Task<std::expected<T, std::string>> run_account_command(F work) {
  auto running = core::runtime::run_blocking(std::move(work));
  auto done = co_await running;
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::expected<T, std::string>(std::move(*done));
}

}  // namespace lumivane::app
