#pragma once

// The loopback server of a credits connection: GET /callback (the code exchange), /done
// and /cancel, waiting at most 900 seconds.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/ai/credits/credits_requests.h"
#include "core/ai/sign_in/callback_server.h"
#include "core/ai/sign_in/pkce.h"

namespace lumivane::core::ai {

using CreditsOutcome = SignInOutcome<CreditsKey>;

// What the route handlers of one connection share.
struct CreditsCallbackState {
  std::string gateway;  // without trailing "/"
  std::string redirect_uri;
  PkceValues pkce;
  core::net::HttpClient client;  // of purpose cloud AI
  core::runtime::StopFlag stop;  // the serving's: it ends the code exchange too
  std::shared_ptr<const SignInClock> clock;
  // Set by the first callback that brings a code; a repeated one only goes to /done.
  std::atomic<bool> code_taken{false};
  std::shared_ptr<OneShot<CreditsOutcome>> reports = std::make_shared<OneShot<CreditsOutcome>>();
};

PageReply handle_credits_callback(CreditsCallbackState& state, std::string_view query);
PageReply handle_credits_done();
// Needs the connection's state in the query: a bare request is refused.
PageReply handle_credits_cancel(CreditsCallbackState& state, std::string_view query);

inline constexpr std::string_view kCreditsTimedOut = "Connecting timed out. Try again.";
inline constexpr std::string_view kCreditsStopped = "The connection stopped.";

void serve_credits_callback(std::unique_ptr<CallbackListener> listener,
                            std::shared_ptr<CreditsCallbackState> state,
                            core::runtime::StopFlag stop,
                            std::shared_ptr<OneShot<CreditsOutcome>> outcome);

}  // namespace lumivane::core::ai
