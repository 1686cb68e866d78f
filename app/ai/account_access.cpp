/*
 * Turns stored credentials and the accounts slot into what the account commands need: a shared
 * ChatGPT session, a status answer and a started browser sign-in. Tokens come from the cached copy
 * or the secret store, a session is built on them, and its refreshes flow back through a save
 * callback. A generation number ties that callback to the sign-in it belongs to, so forgetting the
 * caches cuts older sessions off from the store. Starting a sign-in registers it in its slot
 * first, then tells the page, opens the browser and hands the wait to a background task.
 */
#include "app/ai/account_access.h"

#include <cstdio>
#include <thread>

#include "app/ai/accounts_slot.h"
#include "app/ai/credits_commands.h"
#include "app/base/app_state.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/credits/credits_gateway.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"

namespace lumivane::app {

using ::lumivane::ai::ChatGptTokens;

void emit_ai_setup_changed(AppHandle& app) {
  app.emit(events::make_event(events::kAiSetupChanged));
}

void emit_sign_in_result(AppHandle& app, events::EventName<events::SignInResult> event, bool ok,
                         std::string message) {
  app.emit(events::serialize_sign_in_event(event, events::SignInResult{ok, std::move(message)}));
}

// The local mode check comes before parsing, so in local mode even a malformed address gets the
// network refusal. The text opened is the caller's own, not a rebuilt form of the parsed address.
std::expected<void, std::string> open_in_browser(AppHandle& app, std::string_view url) {
  if (auto allowed = core::net::refuse_in_local_mode(core::net::NetPurpose::WebLinks); !allowed) {
    return std::unexpected(core::net::describe_network_error(allowed.error()));
  }
  const auto parsed = core::net::parse_url(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return std::unexpected(std::string("Could not open the browser: not a web address"));
  }
  app.open_url(std::string(url));
  return {};
}

std::optional<ChatGptTokens> load_chatgpt_tokens(AppState& state) {
  {
    // The lock covers only the copy and is released before the secret store is read, so a slow
    // read does not hold up others that need the cache.
    std::lock_guard lock(state.accounts->tokens_mutex);
    if (state.accounts->tokens) return state.accounts->tokens;
  }
  const auto stored = state.secrets->read_secret(kChatGptAuthKey);
  if (!stored) return std::nullopt;
  auto tokens = ::lumivane::ai::read_chatgpt_tokens_json(*stored);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

void forget_chatgpt_caches(AppState& state) {
  // Raised before the caches are emptied: a save that starts from here on sees a different number
  // and returns, even when a caller still holds the old session.
  state.accounts->token_generation.fetch_add(1);
  {
    std::lock_guard lock(state.accounts->tokens_mutex);
    state.accounts->tokens.reset();
  }
  std::lock_guard lock(state.accounts->session_mutex);
  state.accounts->session.reset();
  state.accounts->session_refresh_token.reset();
}

std::expected<std::shared_ptr<core::ai::ChatGptAuthSession>, std::string> chatgpt_auth_session(
    AppState& state, const ChatGptTokens& tokens) {
  // Held while comparing, making and storing, so that two callers share one session.
  std::lock_guard lock(state.accounts->session_mutex);
  // Tokens without a refresh token skip the cached session, so each such call builds a new one and
  // replaces what was cached.
  if (state.accounts->session && !tokens.refresh_token.empty() &&
      state.accounts->session_refresh_token == tokens.refresh_token) {
    return state.accounts->session;
  }
  auto client = core::net::try_http_client_for(core::net::NetPurpose::OpenAiSignIn);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::uint64_t generation = state.accounts->token_generation.load();
  // The callback has to exist before the session it must recognise, so it gets an empty box that
  // is filled once the session is made. The pointer inside is weak because the session keeps the
  // callback; a strong one would make the session own itself and never be freed.
  auto made = std::make_shared<std::weak_ptr<core::ai::ChatGptAuthSession>>();
  // Runs under the session's own lock, after a refresh; takes the cache locks one at a
  // time.
  auto save = [&state, generation, made](const ChatGptTokens& fresh) {
    // Tokens marked `dev_import` are not written to the store, nor are those of a session made
    // before the caches were last forgotten.
    if (fresh.dev_import || state.accounts->token_generation.load() != generation) return;
    (void)state.secrets->write_secret(kChatGptAuthKey, json::to_json(fresh));
    {
      std::lock_guard tokens_lock(state.accounts->tokens_mutex);
      // Only an existing cached copy is replaced; an empty cache stays empty, and the next load
      // reads the store.
      if (state.accounts->tokens) state.accounts->tokens = fresh;
    }
    std::lock_guard session_lock(state.accounts->session_mutex);
    // Say the session was made for "r1" and the refresh brought "r2": the label moves to "r2", so
    // the next call, which loads "r2", finds this session again. If another session has taken its
    // place meanwhile, that one's label stays as it is.
    if (state.accounts->session && state.accounts->session == made->lock()) {
      state.accounts->session_refresh_token = fresh.refresh_token;
    }
  };
  auto session = std::make_shared<core::ai::ChatGptAuthSession>(state.accounts->endpoints.chatgpt,
                                                                std::move(*client), tokens, save,
                                                                state.accounts->endpoints.clock);
  *made = session;
  state.accounts->session = session;
  state.accounts->session_refresh_token = tokens.refresh_token;
  return session;
}

std::shared_ptr<core::ai::ChatGptAuthSession> chatgpt_auth_session(AppState& state) {
  auto tokens = load_chatgpt_tokens(state);
  if (!tokens) return nullptr;
  auto session = chatgpt_auth_session(state, *tokens);
  return session ? std::move(*session) : nullptr;
}

std::optional<CurrentProvider> current_provider(AppState& state) {
  const auto& read = state.settings->hooks.read_current_provider;
  return read ? read(state) : std::nullopt;
}

bool ai_usable(AppState& state) {
  const auto& resolve = state.settings->hooks.resolve_ai_config;
  if (!resolve) return false;
  const auto summary = resolve(collect_effective_settings(state));
  return summary && summary->has_api_key;
}

namespace {

::lumivane::ai::CreditsAccountStatus shown(const core::ai::CreditsAccount& account) {
  ::lumivane::ai::CreditsAccountStatus status;
  status.kind = account.kind;
  status.label = account.label;
  status.email = account.email;
  status.planState = account.plan_state;
  if (account.renews_at) status.renewsAt = core::ai::format_credits_date(*account.renews_at);
  if (account.ends_at) status.endsAt = core::ai::format_credits_date(*account.ends_at);
  status.remaining = account.remaining;
  status.periodCredits = account.period_credits;
  status.low = account.low;
  // A missing balance counts as 0, so a credits account without a figure shows as out; other kinds
  // never do.
  status.out = account.kind == "credits" && account.remaining.value_or(0) == 0;
  status.usedPercent = account.used_percent;
  return status;
}

// The copy is complete before the lock is released, since the return value is built before locals
// are destroyed. `mutex` must be the one that guards `value`.
template <class T>
T copy_under(std::mutex& mutex, const T& value) {
  std::lock_guard lock(mutex);
  return value;
}

}  // namespace

void fill_account_setup(AppState& state, const EffectiveSettings& settings,
                        const std::string& gateway, ::lumivane::ai::AiSetupStatus& status) {
  status.openai.apiKeySet = settings.contains("OPENAI_API_KEY");
  if (const auto tokens = load_chatgpt_tokens(state)) {
    const auto profile = core::ai::read_chatgpt_profile(*tokens);
    status.openai.account =
        ::lumivane::ai::ChatGptAccount{profile.email, profile.plan, tokens->dev_import};
  }
  // Each slot is copied under its own lock, one at a time.
  status.openai.signingIn = state.accounts->chatgpt_sign_in.pending();
  // Without a client identifier the source is unusable unless a sign-in is already kept.
  if (!status.openai.account && state.accounts->endpoints.chatgpt.client_id.empty()) {
    status.openai.signInRefusal = std::string(core::ai::kNoChatGptSignIn);
  }
  status.credits.keySet = settings.contains("HALVORIX_API_KEY");
  status.credits.baseUrl = gateway;
  status.credits.customUrl = gateway != core::ai::credits_gateway_url("");
  status.credits.connecting = state.accounts->credits_connect.pending();
  // Without a key the account's last answer and problem are withheld, even if the slot still holds
  // them; the plan further down is filled in either way.
  if (status.credits.keySet) {
    if (auto account = copy_under(state.accounts->account_mutex, state.accounts->credits_account)) {
      status.credits.status = shown(*account);
    }
    status.credits.statusError =
        copy_under(state.accounts->problem_mutex, state.accounts->credits_problem);
  }
  if (auto plan = copy_under(state.accounts->plan_mutex, state.accounts->credits_plan)) {
    status.credits.plan =
        ::lumivane::ai::CreditsPlan{plan->available, plan->credits_per_period, plan->price_label};
  }
}

::lumivane::ai::AiSetupStatus account_setup_status(AppState& state) {
  // An installed builder replaces the whole path below, which fills in the accounts' part alone.
  if (state.accounts->build_status) return state.accounts->build_status(state);
  const EffectiveSettings settings = collect_effective_settings(state);
  ::lumivane::ai::AiSetupStatus status;
  fill_account_setup(state, settings, credits_gateway_of(settings), status);
  return status;
}

std::string account_task_refusal(AppState& state) {
  return std::string(state.accounts->tasks.stopped() ? kClosingText : kSignInNotStarted);
}

bool start_account_task(AppState& state, std::move_only_function<void()> work,
                        std::move_only_function<void(std::string)> failed) {
  // The job's stop flag is not passed on to `work`, which must learn of a stop through something
  // it captured, such as a sign-in slot that gets cancelled.
  return state.accounts->tasks.start_blocking(
      [work = std::move(work)](const core::runtime::StopFlag&) mutable { work(); },
      std::move(failed));
}

std::expected<std::string, std::string> announce_sign_in(
    AppHandle& app, core::ai::SignInSlot& slot, std::uint64_t generation,
    const core::runtime::StopFlag& stop, std::string page, std::string_view newer_text,
    std::string_view diagnostic_prefix, events::EventName<events::SignInResult> result_event,
    std::function<void()> finish) {
  // An overtaken sign-in returns here, before the page is told or the browser opens.
  if (!slot.register_newest(generation, stop)) return std::unexpected(std::string(newer_text));
  emit_ai_setup_changed(app);
  if (auto opened = open_in_browser(app, page); !opened) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(diagnostic_prefix.size()),
                 diagnostic_prefix.data(), opened.error().c_str());
  }
  // The page waits for the sign-in's end: a finish that throws still sends it.
  auto failed = [&app, result_event](std::string text) {
    emit_sign_in_result(app, result_event, false, std::move(text));
    emit_ai_setup_changed(app);
  };
  AppState& state = *app.state();
  if (!start_account_task(state, std::move(finish), std::move(failed))) {
    // Without the task nothing would finish this sign-in, so it is cancelled here rather than left
    // pending.
    slot.cancel_pending();
    return std::unexpected(account_task_refusal(state));
  }
  return page;
}

}  // namespace lumivane::app
