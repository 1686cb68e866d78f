/*
 * Handles the browser's return from the credits sign-in page on a loopback server. The callback
 * checks the state, trades the code for a key at most once and sends the outcome to the
 * connection's reports channel; the browser then gets a failure page or a redirect to the final
 * page. The handlers share one state object, held by the routes, while the serving call adds the
 * time limit and hands the reports on to the caller's outcome.
 */
#include "core/ai/credits/credits_callback.h"

#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <variant>

#include "core/ai/credits/credits_gateway.h"
#include "core/ai/sign_in/callback_query.h"

namespace lumivane::core::ai {

namespace {

PageReply not_connected(std::string_view message) {
  return html_page(render_sign_in_page("Not connected", "Lumivane is not connected",
                                       {std::string(message), "Return to Lumivane to try again."},
                                       "/callback"));
}

}  // namespace

PageReply handle_credits_callback(CreditsCallbackState& state, std::string_view query) {
  const CallbackOutcome read = read_callback_error(query, state.pkce.state);
  // Nothing is reported here, so a request with a foreign state cannot end the connection, and the
  // genuine callback can still arrive.
  if (std::holds_alternative<CallbackStateMismatch>(read)) {
    return plain_text(400, "State mismatch");
  }
  if (std::holds_alternative<CallbackError>(read)) {
    state.reports->send(SignInCancelled{});
    return not_connected("You cancelled connecting this computer.");
  }
  if (std::holds_alternative<CallbackNoCode>(read)) {
    const std::string message = std::string(kCreditsHost) + " did not send a code.";
    state.reports->send(message);
    return not_connected(message);
  }
  // The atomic exchange lets just one request past, even when two arrive together. A later one is
  // redirected without waiting, so it may reach the final page before the exchange has ended.
  if (state.code_taken.exchange(true)) return see_other("/done");
  // The exchange runs as a task of its own and delivers its outcome itself, so that the
  // sign-in learns it even when this request's connection has gone.
  std::packaged_task<std::optional<std::string>()> exchange(
      [&state, code = std::get<CallbackCode>(read).code]() -> std::optional<std::string> {
        auto key = exchange_credits_code(state.client, state.gateway, code,
                                         state.pkce.code_verifier, state.redirect_uri, state.stop);
        if (!key) {
          // Reported first, because the next line moves the text out for the page.
          state.reports->send(key.error());
          return std::move(key.error());
        }
        state.reports->send(std::move(*key));
        return std::nullopt;
      });
  // The future must be taken before the task is moved into the thread.
  auto result = exchange.get_future();
  try {
    // Joining here keeps `state`, which the task holds by reference, alive until the exchange has
    // ended.
    std::thread(std::move(exchange)).join();
    // An exception thrown inside the exchange is rethrown by this call, so running out of memory
    // there also ends in the handler below.
    const std::optional<std::string> failure = result.get();
    return failure ? not_connected(*failure) : see_other("/done");
  } catch (const std::system_error&) {
    // No thread for the exchange: the sign-in still learns that it ended.
  } catch (const std::bad_alloc&) {
  }
  state.reports->send(std::string(kCreditsStopped));
  return not_connected(kCreditsStopped);
}

// Touches no state, so reloading the page neither repeats the exchange nor reports anything.
PageReply handle_credits_done() {
  return html_page(render_sign_in_page("Connected", "Lumivane is connected",
                                       {"You can close this tab and return to Lumivane."},
                                       "/done"));
}

PageReply handle_credits_cancel(CreditsCallbackState& state, std::string_view query) {
  return cancel_with_state(*state.reports, state.pkce.state, query, "Cancelled");
}

void serve_credits_callback(std::unique_ptr<CallbackListener> listener,
                            std::shared_ptr<CreditsCallbackState> state,
                            core::runtime::StopFlag stop,
                            std::shared_ptr<OneShot<CreditsOutcome>> outcome) {
  // The lambdas hold the shared pointer by value, so the state lives as long as the routes do.
  // `stop` goes only to the server: the caller must have set the state's own `stop` for the code
  // exchange to end with it.
  std::vector<SignInRoute> routes{
      {"/callback",
       [state](std::string_view query) { return handle_credits_callback(*state, query); }},
      {"/done", [](std::string_view) { return handle_credits_done(); }},
      {"/cancel", [state](std::string_view query) { return handle_credits_cancel(*state, query); },
       true}};
  serve_sign_in_callback(
      std::move(listener), std::move(routes), state->reports, std::move(stop),
      {std::chrono::seconds(900), std::string(kCreditsTimedOut), std::string(kCreditsStopped)},
      state->clock, std::move(outcome));
}

}  // namespace lumivane::core::ai
