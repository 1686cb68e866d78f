/*
 * Connects this computer to Lumivane Credits through the browser, keeps the account's last
 * answers, and disconnects again. A connect serves the browser's callback in an account task and
 * hands the received key, through a shared one-shot outcome, to a waiting function that stores it
 * and emits the event. Account and plan answers are cached in the accounts slot, each part under
 * its own mutex, and none of these locks is held during a request. Because requests take time, a
 * cached answer is written only if the key and gateway it was asked with are still the ones in the
 * settings.
 */
#include "app/ai/credits_commands.h"

#include <cstdio>
#include <thread>

#include "app/ai/account_access.h"
#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_hooks.h"
#include "app/base/app_state.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/credits/credits_callback.h"
#include "core/ai/credits/credits_gateway.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/events/table.h"

namespace lumivane::app {

using core::ai::CreditsOutcome;

namespace {

constexpr std::string_view kKeySetting = "HALVORIX_API_KEY";

// A view into `settings`; empty when the key is not there.
std::string_view setting(const EffectiveSettings& settings, std::string_view key) {
  // The view points into the map, so callers keep the settings in a named variable for as long as
  // they use it.
  const auto found = settings.find(std::string(key));
  return found == settings.end() ? std::string_view() : std::string_view(found->second);
}

// Stores the key of a successful connection; answers the event's text.
std::expected<std::string, std::string> take_key(AppHandle& app, const core::ai::CreditsKey& key) {
  AppState& state = *app.state();
  // Runs in an account task: the program's end stops its requests.
  const core::net::ExchangeStop stop(state.accounts->tasks.stop_token());
  const SettingsHooks& hooks = state.settings->hooks;
  // Taken before the defaults are filled in and the key is stored, so that they describe the AI as
  // it was before the connection.
  const auto before = current_provider(state);
  const bool usable_before = ai_usable(state);
  if (hooks.fill_default_ai_choice) hooks.fill_default_ai_choice(state);
  // A key this computer held before is revoked, so that no live key is left behind.
  const EffectiveSettings old_settings = collect_effective_settings(state);
  // Read before the write below replaces it. The settings copy also keeps the old gateway, so the
  // old key is revoked where it was issued.
  const std::string_view old_key = setting(old_settings, kKeySetting);
  if (auto stored = state.secrets->write_secret(kKeySetting, key.access_key); !stored) {
    return std::unexpected(stored.error());
  }
  // What was cached under the old key must go before the account is read again with the new one.
  clear_ai_caches(state);
  // The provider changes only if the AI was not usable before; a working provider stays in place.
  if (!usable_before) (void)store_setting(state, "VELTRA_PROVIDER", "halvorix");
  if (hooks.pick_model_for_source)
    hooks.pick_model_for_source(app, ::lumivane::ai::AiSource::halvorix);
  // Connecting again may bring the same key, and revoking that would cut off the connection just
  // made. A failed revocation is ignored, as the new key is already stored and works without it.
  if (!old_key.empty() && old_key != key.access_key) {
    if (auto client = core::net::try_http_client_for(core::net::NetPurpose::CloudAi)) {
      (void)core::ai::revoke_credits_key(*client, credits_gateway_of(old_settings), old_key, stop);
    }
  }
  // Collected anew because the stored key has changed. The account is read only after the write,
  // since an answer for a key that is not in the settings would not be cached.
  const EffectiveSettings settings = collect_effective_settings(state);
  auto account = read_credits_account(state, settings, key.access_key, stop);
  // A failed account read does not undo the connection: the key is stored, and only the text
  // becomes more general.
  std::string message =
      account ? core::ai::credits_status_line(*account) : "Connected to Lumivane Credits.";
  // Called every time with the earlier provider; the hook itself compares it with the present one.
  if (hooks.reset_chat_if_ai_changed) hooks.reset_chat_if_ai_changed(app, before);
  return message;
}

void run_credits_connect(AppHandle& app, std::uint64_t generation,
                         std::shared_ptr<core::ai::OneShot<CreditsOutcome>> outcome) {
  AppState& state = *app.state();
  auto received = outcome->receive();
  // No delivered outcome counts as a failure with a text, so it is reported to the page and not
  // taken for a cancellation.
  CreditsOutcome result =
      received ? std::move(*received) : CreditsOutcome{std::string(core::ai::kCreditsStopped)};
  const bool cancelled = std::holds_alternative<core::ai::SignInCancelled>(result);
  // Silent only for a cancellation whose generation no longer holds the slot. A key that arrives
  // after that is still taken into use, and a failure is still reported.
  if (!state.accounts->credits_connect.release(generation) && cancelled) return;
  std::expected<std::string, std::string> message =
      std::unexpected(std::string("Connecting to Lumivane Credits was cancelled."));
  if (const auto* failure = std::get_if<std::string>(&result)) message = std::unexpected(*failure);
  if (const auto* key = std::get_if<core::ai::CreditsKey>(&result)) message = take_key(app, *key);
  emit_sign_in_result(app, events::kCreditsConnect, message.has_value(),
                      message ? *message : message.error());
  emit_ai_setup_changed(app);
}

}  // namespace

std::string credits_gateway_of(const EffectiveSettings& settings) {
  // A missing setting is passed on as an empty text.
  return core::ai::credits_gateway_url(setting(settings, "HALVORIX_AI_URL"));
}

// Asks the gateway for the account and records the answer for the status, then does the same for
// the plan. The caller gets the account or its error in every case, even when nothing is recorded.
// It blocks during the requests, so no slot lock may be held by the caller.
std::expected<core::ai::CreditsAccount, core::ai::CreditsError> read_credits_account(
    AppState& state, const EffectiveSettings& settings, std::string_view key,
    const core::net::ExchangeStop& stop) {
  const std::string gateway = credits_gateway_of(settings);
  auto client = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  // The `false` marks the error as not a rejection of the key: without a client, the gateway was
  // never asked.
  if (!client) return std::unexpected(core::ai::CreditsError{false, client.error()});
  auto account = core::ai::fetch_credits_account(*client, gateway, key, stop);
  const EffectiveSettings now = collect_effective_settings(state);
  // The user may have disconnected or changed the gateway during the request. The answer then
  // belongs to the old pair: it is returned, but recording it would show the wrong account.
  if (setting(now, kKeySetting) != key || credits_gateway_of(now) != gateway) return account;
  if (account) {
    {
      // The inner scope gives up the account lock before the next one is taken, so two slot locks
      // are never held together and their order cannot cause a deadlock.
      std::lock_guard lock(state.accounts->account_mutex);
      state.accounts->credits_account = *account;
    }
    std::lock_guard lock(state.accounts->problem_mutex);
    state.accounts->credits_problem.reset();
  } else if (account.error().rejected) {
    {
      std::lock_guard lock(state.accounts->account_mutex);
      // A rejected key makes the remembered account worthless, so it is dropped and the status
      // says disconnected.
      state.accounts->credits_account.reset();
    }
    std::lock_guard lock(state.accounts->problem_mutex);
    state.accounts->credits_problem = std::string(core::ai::kCreditsDisconnected);
  } else {
    std::lock_guard lock(state.accounts->problem_mutex);
    // Any other failure, such as a lost network, says nothing about the key: the last known
    // account stays and only the problem text changes.
    state.accounts->credits_problem = account.error().text;
  }
  // A failed plan request is passed over, and the plan from an earlier answer remains.
  if (auto plan = core::ai::read_credits_plan(*client, gateway, stop)) {
    std::lock_guard lock(state.accounts->plan_mutex);
    state.accounts->credits_plan = std::move(*plan);
  }
  return account;
}

std::expected<std::string, std::string> start_credits_connect(AppHandle& app, bool subscribe) {
  AppState& state = *app.state();
  core::ai::SignInSlot& slot = state.accounts->credits_connect;
  // The earlier attempt is cancelled first, and the new generation lets its late cancellation be
  // told apart from this one.
  slot.cancel_pending();
  const std::uint64_t generation = slot.next_generation();
  const std::string gateway = credits_gateway_of(collect_effective_settings(state));
  auto client = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string device = core::ai::credits_device_name();
  // Refused here, before the listener exists, so local mode leaves no open port behind.
  if (auto allowed = core::net::refuse_in_local_mode(core::net::NetPurpose::CloudAi); !allowed) {
    return std::unexpected(core::net::describe_network_error(allowed.error()));
  }
  // The code travels to the gateway: an address that would carry it in the clear is
  // refused before anything is bound or opened.
  if (auto checked = core::ai::gateway_request_url(gateway, "/connect/token"); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Port 0 lets the system pick a free port, so no retries are needed. The number is known only
  // after the bind and goes into the redirect address: port 50123 gives a callback on 50123.
  auto listener = core::ai::CallbackListener::bind(0);
  if (!listener) return std::unexpected("Could not start the connection: " + listener.error().text);
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  const int port = (*listener)->port();
  // The callback state holds the PKCE values that the page address below is built from, so both
  // must come from this one object for the later exchange to match.
  auto callback = std::make_shared<core::ai::CreditsCallbackState>(
      gateway, "http://127.0.0.1:" + std::to_string(port) + "/callback",
      core::ai::make_pkce_values(), std::move(*client), stop, state.accounts->endpoints.clock);
  const std::string page =
      core::ai::credits_sign_in_url(gateway, callback->redirect_uri, callback->pkce.code_challenge,
                                    callback->pkce.state, device, subscribe);
  auto outcome = std::make_shared<core::ai::OneShot<CreditsOutcome>>();
  // The listener is moved into the task and the stop flag is linked to the program's end for as
  // long as the task lives. If the task is refused, the listener goes with it and the caller gets
  // the reason.
  const bool serving = start_account_task(
      state, [listener = std::move(*listener), callback, stop, outcome,
              // The program's end stops the serving, also before the sign-in is registered.
              linked = state.accounts->tasks.link(stop)]() mutable {
        core::ai::serve_credits_callback(std::move(listener), callback, stop, outcome);
      });
  if (!serving) return std::unexpected(account_task_refusal(state));
  return announce_sign_in(app, slot, generation, stop, page, "A newer connection is in progress.",
                          "lumivane credits", events::kCreditsConnect, [&app, generation, outcome] {
                            run_credits_connect(app, generation, outcome);
                          });
}

core::runtime::Task<std::expected<std::string, std::string>> credits_connect(AppHandle& app,
                                                                             bool subscribe) {
  return run_account_command<std::string>(
      [&app, subscribe] { return start_credits_connect(app, subscribe); });
}

void credits_connect_cancel(AppHandle& app, AppState& state) {
  // Ends only a pending connection; a key stored earlier is not touched.
  state.accounts->credits_connect.cancel_pending();
  emit_ai_setup_changed(app);
}

::lumivane::ai::AiSetupStatus refresh_credits_status(AppHandle& app) {
  AppState& state = *app.state();
  const EffectiveSettings settings = collect_effective_settings(state);
  // The program's end stops the command's requests.
  const core::net::ExchangeStop stop(state.command_tasks.stop_token());
  // Local mode sends nothing; the status is then built from what was remembered before.
  if (!core::net::local_mode_on()) {
    // With a key, the account and the plan are both refreshed. Without one, only the plan is, so
    // that it can be shown before connecting. Errors are not returned, as the status carries the
    // recorded problem.
    if (const std::string_view key = setting(settings, kKeySetting); !key.empty()) {
      (void)read_credits_account(state, settings, key, stop);
    } else if (auto client = core::net::try_http_client_for(core::net::NetPurpose::CloudAi)) {
      if (auto plan = core::ai::read_credits_plan(*client, credits_gateway_of(settings), stop)) {
        std::lock_guard lock(state.accounts->plan_mutex);
        state.accounts->credits_plan = std::move(*plan);
      }
    }
  }
  emit_ai_setup_changed(app);
  return account_setup_status(state);
}

core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> credits_refresh(
    AppHandle& app) {
  return run_account_command<::lumivane::ai::AiSetupStatus>(
      [&app] { return refresh_credits_status(app); });
}

std::expected<::lumivane::ai::AiSetupStatus, std::string> disconnect_credits(AppHandle& app) {
  AppState& state = *app.state();
  const SettingsHooks& hooks = state.settings->hooks;
  // This copy still holds the key and the gateway after the deletion below, and `before` likewise
  // keeps the earlier provider for the hook.
  const EffectiveSettings settings = collect_effective_settings(state);
  const auto before = current_provider(state);
  if (hooks.fill_default_ai_choice) hooks.fill_default_ai_choice(state);
  // The program's end stops the revocation; the key is deleted here all the same.
  const core::net::ExchangeStop stop(state.command_tasks.stop_token());
  // Stays empty when there was no key or the gateway confirmed; otherwise it holds the cause for
  // the closing message.
  std::optional<std::string> reason;
  if (const std::string_view key = setting(settings, kKeySetting); !key.empty()) {
    // A computer that could not tell the gateway says so, so that the user can revoke
    // the key on the account page.
    auto client = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
    reason = client ? core::ai::revoke_credits_key(*client, credits_gateway_of(settings), key, stop)
                    : std::optional<std::string>(client.error());
  }
  // The key is deleted whatever the gateway answered. If the deletion itself fails, the command
  // ends here with that error and the caches stay.
  if (auto deleted = state.secrets->write_secret(kKeySetting, std::nullopt); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  clear_ai_caches(state);
  // With a hook installed, it takes over from here and is given the earlier provider; without one,
  // the page is told of the change directly.
  if (hooks.reset_chat_if_ai_changed) {
    hooks.reset_chat_if_ai_changed(app, before);
  } else {
    emit_ai_setup_changed(app);
  }
  // Reported last, after the key and caches are gone, so this error means that the computer is
  // disconnected but the key may still be valid at the site.
  if (reason) {
    return std::unexpected("Disconnected here, but the site did not confirm (" + *reason +
                           "). Revoke this computer on your account page.");
  }
  return account_setup_status(state);
}

core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> credits_disconnect(
    AppHandle& app) {
  return run_account_command<::lumivane::ai::AiSetupStatus>(
      [&app] { return disconnect_credits(app); });
}

}  // namespace lumivane::app
