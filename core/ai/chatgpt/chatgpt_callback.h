#pragma once

// The loopback server of the ChatGPT sign-in: GET /auth/callback (the code exchange),
// /success and /cancel, waiting at most 600 seconds.

#include <memory>
#include <string>
#include <string_view>

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/sign_in/callback_server.h"
#include "core/ai/sign_in/pkce.h"
#include "core/net/client.h"
#include "protocol/ai/chatgpt_tokens.h"

namespace lumivane::core::ai {

using ChatGptSignInOutcome = SignInOutcome<::lumivane::ai::ChatGptTokens>;

// What the route handlers of one sign-in share.
struct ChatGptCallbackState {
  ChatGptSignInService service;
  std::string redirect_uri;
  PkceValues pkce;
  core::net::HttpClient client;  // of purpose "OpenAI sign-in"
  core::runtime::StopFlag stop;  // the serving's: it ends the code exchange too
  std::shared_ptr<const SignInClock> clock;
  // The first report wins; later ones are dropped.
  std::shared_ptr<OneShot<ChatGptSignInOutcome>> reports =
      std::make_shared<OneShot<ChatGptSignInOutcome>>();
};

PageReply handle_chatgpt_callback(ChatGptCallbackState& state, std::string_view query);
PageReply handle_chatgpt_success();
// Needs the sign-in's state in the query: a bare request is refused.
PageReply handle_chatgpt_cancel(ChatGptCallbackState& state, std::string_view query);

inline constexpr std::string_view kChatGptTimedOut = "The sign-in timed out. Try again.";
inline constexpr std::string_view kChatGptStopped = "The sign-in stopped.";

// The server task of one sign-in (see `serve_sign_in_callback`).
void serve_chatgpt_callback(std::unique_ptr<CallbackListener> listener,
                            std::shared_ptr<ChatGptCallbackState> state,
                            core::runtime::StopFlag stop,
                            std::shared_ptr<OneShot<ChatGptSignInOutcome>> outcome);

}  // namespace lumivane::core::ai
