/*
 * Runs the ChatGPT sign-in from the browser page to the stored tokens, and undoes it at sign-out.
 * A start takes a new generation in the sign-in slot, binds a local listener and serves the
 * browser's callback in one account task, while a second function waits for the outcome, stores
 * the tokens and emits the event. The two meet in a shared one-shot outcome, and the generation
 * tells a current sign-in from one that was cancelled or replaced. Sign-out clears the cached
 * tokens and the stored secret before it asks OpenAI to revoke them.
 */
#include "app/ai/chatgpt_commands.h"

#include <cstdio>
#include <thread>

#include "app/ai/account_access.h"
#include "app/ai/accounts_slot.h"
#include "app/base/app_state.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/chatgpt/chatgpt_callback.h"
#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/chatgpt/token_requests.h"
#include "core/ai/sign_in/timed_fetch.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/events/table.h"

namespace lumivane::app {

using core::ai::ChatGptSignInOutcome;
using ::lumivane::ai::ChatGptTokens;

namespace {

// Applies to each port separately: with two ports, up to 20 binds are tried before the user is
// told to close the other program.
constexpr int kBindAttempts = 10;

// Asks a sign-in server still listening on `port` (an earlier one, perhaps of another
// run of the program) to end; its answer does not matter.
void send_sign_in_cancel_request(int port, const core::net::ExchangeStop& stop) {
  // The request goes to this computer's loopback address, which a configured proxy could not reach
  // on our behalf.
  auto client =
      core::net::HttpClientBuilder(core::net::NetPurpose::OpenAiSignIn).no_proxy().build();
  if (!client) return;
  core::net::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/cancel";
  (void)core::ai::fetch_within(*client, request, std::chrono::seconds(2), stop);
}

// Tries the ports in order and returns the first listener that binds. It blocks its thread while
// it waits between attempts, and moves to the next port only after the tries on the current one
// are used up.
std::expected<std::unique_ptr<core::ai::CallbackListener>, std::string> bind_sign_in_listener(
    const AccountEndpoints& endpoints, const core::net::ExchangeStop& stop) {
  for (const int port : endpoints.chatgpt_ports) {
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
      auto listener = core::ai::CallbackListener::bind(port);
      if (listener) return std::move(*listener);
      // Waiting helps only against a port in use. Any other error ends the search at once, without
      // trying the remaining ports.
      if (!listener.error().in_use) {
        return std::unexpected("Could not start the sign-in: " + listener.error().text);
      }
      // One request per port is enough; the later attempts just give the earlier server time to
      // let go of the port.
      if (attempt == 0) send_sign_in_cancel_request(port, stop);
      std::this_thread::sleep_for(endpoints.port_retry_wait);
    }
  }
  return std::unexpected(std::string(
      "Another program is using the sign-in ports (1455 and 1457). Close it and try again."));
}

// Takes the stored tokens of a successful sign-in into use; answers the event's text.
std::expected<std::string, std::string> take_tokens(AppHandle& app, const ChatGptTokens& tokens) {
  AppState& state = *app.state();
  const SettingsHooks& hooks = state.settings->hooks;
  // Both are read before anything is stored, because they describe the state that the sign-in is
  // about to change.
  const bool usable_before = ai_usable(state);
  const auto before = current_provider(state);
  if (hooks.fill_default_ai_choice) hooks.fill_default_ai_choice(state);
  // The tokens are checked before the write, so a record that fails the check never replaces the
  // stored one.
  if (auto checked = json::check(tokens); !checked) {
    return std::unexpected(checked.error().message());
  }
  if (auto stored = state.secrets->write_secret(kChatGptAuthKey, json::to_json(tokens)); !stored) {
    return std::unexpected(stored.error());
  }
  // Comes after the write, so that whatever is read next is built from the new tokens and not from
  // a cached earlier sign-in.
  forget_chatgpt_caches(state);
  const auto profile = core::ai::read_chatgpt_profile(tokens);
  // ChatGPT becomes the provider if the AI was not usable before, or if it is the current provider
  // anyway. With another provider already working, the tokens are stored but the choice is left
  // alone, and the text tells the user how to switch.
  bool switched = !usable_before;
  if (!switched) {
    const auto now = current_provider(state);
    switched = now && now->kind == ::lumivane::ai::ProviderKind::chatgpt;
  }
  if (switched) {
    (void)store_setting(state, "VELTRA_PROVIDER", "chatgpt");
    (void)store_setting(state, "AI_MODE", "cloud");
    // The hooks run after both settings are stored, since they act on the mode and provider now in
    // force.
    if (hooks.apply_ai_mode) hooks.apply_ai_mode(app);
    if (hooks.pick_model_for_source)
      hooks.pick_model_for_source(app, ::lumivane::ai::AiSource::chatgpt);
  }
  // Compared with the provider from before the sign-in, so renewing the sign-in of an unchanged
  // provider does not reset the chat.
  if (current_provider(state) != before && hooks.reset_chat_if_ai_changed) {
    hooks.reset_chat_if_ai_changed(app, before);
  }
  if (switched) return "Signed in as " + profile.email + ".";
  return "Signed in as " + profile.email +
         ". Choose \u201cUse ChatGPT\u201d to switch the assistant to it.";
}

void run_chatgpt_sign_in(AppHandle& app, std::uint64_t generation,
                         std::shared_ptr<core::ai::OneShot<ChatGptSignInOutcome>> outcome) {
  AppState& state = *app.state();
  auto received = outcome->receive();
  // An empty receipt means that no outcome was delivered. It becomes a failure with a text, not a
  // cancellation, so the check below lets it through and the page hears of it.
  ChatGptSignInOutcome result = received
                                    ? std::move(*received)
                                    : ChatGptSignInOutcome{std::string(core::ai::kChatGptStopped)};
  const bool cancelled = std::holds_alternative<core::ai::SignInCancelled>(result);
  // A cancelled sign-in that no longer holds the slot ends silently, as the cancel command or its
  // successor has taken over. A cancellation that still holds the slot is reported, and tokens or
  // a failure are handled in either case.
  if (!state.accounts->chatgpt_sign_in.release(generation) && cancelled) return;
  std::expected<std::string, std::string> message =
      std::unexpected(std::string("Sign-in cancelled."));
  if (const auto* failure = std::get_if<std::string>(&result)) message = std::unexpected(*failure);
  if (const auto* tokens = std::get_if<ChatGptTokens>(&result)) message = take_tokens(app, *tokens);
  emit_sign_in_result(app, events::kChatgptSignIn, message.has_value(),
                      message ? *message : message.error());
  emit_ai_setup_changed(app);
}

}  // namespace

std::expected<std::string, std::string> start_chatgpt_sign_in(AppHandle& app) {
  AppState& state = *app.state();
  const AccountEndpoints& endpoints = state.accounts->endpoints;
  if (endpoints.chatgpt.client_id.empty()) {
    return std::unexpected(std::string(core::ai::kNoChatGptSignIn));
  }
  core::ai::SignInSlot& slot = state.accounts->chatgpt_sign_in;
  // The earlier sign-in is cancelled before the ports are bound, as it may be listening on the
  // same ones.
  slot.cancel_pending();
  const std::uint64_t generation = slot.next_generation();
  auto client = core::net::try_http_client_for(core::net::NetPurpose::OpenAiSignIn);
  if (!client) return std::unexpected(std::move(client.error()));
  // Local mode is checked before the listener is bound, so a refused sign-in leaves nothing
  // running.
  if (auto allowed = core::net::refuse_in_local_mode(core::net::NetPurpose::OpenAiSignIn);
      !allowed) {
    return std::unexpected(core::net::describe_network_error(allowed.error()));
  }
  auto listener = bind_sign_in_listener(endpoints, state.command_tasks.stop_token());
  if (!listener) return std::unexpected(std::move(listener.error()));
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  // Read now, because the listener is moved into the task below and the redirect address must name
  // the port that was really bound. With port 1457 the path "/auth/callback" is served there, not
  // on 1455.
  const int port = (*listener)->port();
  auto callback = std::make_shared<core::ai::ChatGptCallbackState>(core::ai::ChatGptCallbackState{
      endpoints.chatgpt, "http://127.0.0.1:" + std::to_string(port) + "/auth/callback",
      core::ai::make_pkce_values(), std::move(*client), stop, endpoints.clock});
  const std::string page =
      core::ai::chatgpt_authorize_url(endpoints.chatgpt, callback->redirect_uri,
                                      callback->pkce.code_challenge, callback->pkce.state);
  // Shared by the serving task, which delivers the outcome, and the waiting function, which
  // receives it; either may finish last.
  auto outcome = std::make_shared<core::ai::OneShot<ChatGptSignInOutcome>>();
  const bool serving = start_account_task(
      state, [listener = std::move(*listener), callback, stop, outcome,
              // The program's end stops the serving, also before the sign-in is registered.
              linked = state.accounts->tasks.link(stop)]() mutable {
        core::ai::serve_chatgpt_callback(std::move(listener), callback, stop, outcome);
      });
  if (!serving) return std::unexpected(account_task_refusal(state));
  return announce_sign_in(app, slot, generation, stop, page, "A newer sign-in is in progress.",
                          "chatgpt sign-in", events::kChatgptSignIn, [&app, generation, outcome] {
                            run_chatgpt_sign_in(app, generation, outcome);
                          });
}

core::runtime::Task<std::expected<std::string, std::string>> chatgpt_sign_in(AppHandle& app) {
  return run_account_command<std::string>([&app] { return start_chatgpt_sign_in(app); });
}

// Only the pending sign-in ends here; tokens stored by an earlier one stay in use. The event goes
// out even when nothing was pending.
void chatgpt_sign_in_cancel(AppHandle& app, AppState& state) {
  state.accounts->chatgpt_sign_in.cancel_pending();
  emit_ai_setup_changed(app);
}

std::expected<::lumivane::ai::AiSetupStatus, std::string> sign_out_of_chatgpt(AppHandle& app) {
  AppState& state = *app.state();
  std::optional<ChatGptTokens> record;
  {
    // Taking the tokens out and emptying the cache happen under one lock, so no other thread can
    // pick them up in between.
    std::lock_guard lock(state.accounts->tokens_mutex);
    record = std::exchange(state.accounts->tokens, std::nullopt);
  }
  // The stored copy must be read before the secret is deleted below, or there would be nothing
  // left to revoke.
  if (!record) record = load_chatgpt_tokens(state);
  forget_chatgpt_caches(state);
  // If the deletion fails, the command stops here: the sign-in is still stored, so it is not
  // revoked either.
  if (auto deleted = state.secrets->write_secret(kChatGptAuthKey, std::nullopt); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  std::optional<std::string> unconfirmed;
  if (record && !record->dev_import) {
    // A sign-out that could not tell OpenAI says so, so that the user can revoke it there.
    auto client = core::net::try_http_client_for(core::net::NetPurpose::OpenAiSignIn);
    // The program's end stops the revocation; the sign-in is forgotten here all the same.
    const core::net::ExchangeStop stop(state.command_tasks.stop_token());
    unconfirmed = client ? core::ai::revoke_chatgpt_sign_in(
                               *client, state.accounts->endpoints.chatgpt, *record, stop)
                         : std::optional<std::string>(client.error());
  }
  // Sent before the possible error return, since the sign-in is gone from this computer whether or
  // not OpenAI confirmed.
  emit_ai_setup_changed(app);
  if (unconfirmed) return std::unexpected(std::move(*unconfirmed));
  return account_setup_status(state);
}

core::runtime::Task<std::expected<::lumivane::ai::AiSetupStatus, std::string>> chatgpt_sign_out(
    AppHandle& app) {
  return run_account_command<::lumivane::ai::AiSetupStatus>(
      [&app] { return sign_out_of_chatgpt(app); });
}

}  // namespace lumivane::app
