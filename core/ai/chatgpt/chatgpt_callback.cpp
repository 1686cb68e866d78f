/*
 * Answers the browser requests that end a ChatGPT sign-in. `serve_chatgpt_callback` ties each path
 * to its handler and passes the routes to the shared callback server with a limit of 600 seconds.
 * The callback handler checks the query against the sign-in's state, exchanges the code for tokens
 * and sends either the tokens or a failure sentence to `reports`.
 */
#include "core/ai/chatgpt/chatgpt_callback.h"

#include <variant>

#include "core/ai/chatgpt/token_requests.h"
#include "core/ai/sign_in/callback_query.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

namespace {

std::string error_message(const CallbackError& error) {
  if (error.error == "access_denied") {
    return "You cancelled the sign-in, or OpenAI did not allow it for this account.";
  }
  // The trim removes the space left behind by an empty description, so "server_error" alone gives
  // "OpenAI answered: server_error".
  std::string message = "OpenAI answered: " + error.error + " " + error.description;
  text::trim_white_space_in_place(message);
  return message;
}

}  // namespace

PageReply handle_chatgpt_callback(ChatGptCallbackState& state, std::string_view query) {
  const CallbackOutcome read = read_callback_error(query, state.pkce.state);
  // Returns without a report, so a request with the wrong state does not settle the sign-in that
  // is still waiting.
  if (std::holds_alternative<CallbackStateMismatch>(read)) {
    return plain_text(400, "State mismatch");
  }
  std::string message;
  if (std::holds_alternative<CallbackNoCode>(read)) {
    message = "OpenAI did not send a sign-in code.";
  } else if (const auto* error = std::get_if<CallbackError>(&read)) {
    message = error_message(*error);
  } else {
    auto tokens = exchange_chatgpt_code(
        state.client, state.service, std::get<CallbackCode>(read).code, state.redirect_uri,
        state.pkce.code_verifier, state.clock->unix_seconds(), state.stop);
    if (tokens) {
      // The tokens are reported before the redirect, so the result does not depend on the browser
      // loading the success page.
      state.reports->send(std::move(*tokens));
      return see_other("/success");
    }
    message = std::move(tokens.error());
  }
  // The page shows the same sentence, so the message is not moved here.
  state.reports->send(message);
  return chatgpt_failure_page(message);
}

PageReply handle_chatgpt_success() {
  return chatgpt_success_page();
}

PageReply handle_chatgpt_cancel(ChatGptCallbackState& state, std::string_view query) {
  return cancel_with_state(*state.reports, state.pkce.state, query, "Login cancelled");
}

void serve_chatgpt_callback(std::unique_ptr<CallbackListener> listener,
                            std::shared_ptr<ChatGptCallbackState> state,
                            core::runtime::StopFlag stop,
                            std::shared_ptr<OneShot<ChatGptSignInOutcome>> outcome) {
  // The handlers capture the shared pointer by value, which keeps the state alive for as long as
  // the routes exist.
  std::vector<SignInRoute> routes{
      {"/auth/callback",
       [state](std::string_view query) { return handle_chatgpt_callback(*state, query); }},
      {"/success", [](std::string_view) { return handle_chatgpt_success(); }},
      {"/cancel", [state](std::string_view query) { return handle_chatgpt_cancel(*state, query); },
       true}};
  serve_sign_in_callback(
      std::move(listener), std::move(routes), state->reports, std::move(stop),
      {std::chrono::seconds(600), std::string(kChatGptTimedOut), std::string(kChatGptStopped)},
      state->clock, std::move(outcome));
}

}  // namespace lumivane::core::ai
