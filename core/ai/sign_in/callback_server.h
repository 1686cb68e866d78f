#pragma once

// The short-lived HTTP server on 127.0.0.1 to which the browser comes back after a
// sign-in. The starting command binds it (so that it knows the port before it opens the
// page), the sign-in's server task serves its GET routes, waits for the first outcome a
// route reports, for the sign-in's stop flag or for its deadline, and then shuts it down.
//
// Every answer carries the headers of `kPageHeaders`. A request whose Host is not this
// server's own address is refused, so that a web page cannot reach the routes through a
// name that resolves to this computer; a cancel route also refuses requests that a
// browser marks as coming from another site.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/ai/sign_in/pages.h"
#include "core/ai/sign_in/sign_in_outcome.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::core::ai {

struct SignInRoute {
  std::string path;
  // Gets the raw query text (empty when there is none).
  std::function<PageReply(std::string_view query)> handle;
  bool refuse_cross_site = false;  // for routes that end the sign-in
};

struct BindFailure {
  bool in_use = false;  // the port is taken
  std::string text;     // the system's text
};

// Whether the query's `state` equals `expected_state` (compared in constant time).
bool query_names_state(std::string_view query, std::string_view expected_state);

class CallbackListener {
 public:
  // Binds 127.0.0.1 at `port`, or at a port the system picks for 0.
  static std::expected<std::unique_ptr<CallbackListener>, BindFailure> bind(int port);
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  int port() const;

  // Serves `routes` from a thread of its own until `shut_down_after`. A handler that
  // throws answers 500 and runs `on_abnormal_end`.
  void start(std::vector<SignInRoute> routes, std::function<void()> on_abnormal_end);

  // After `delay`, stops accepting connections and lets the open ones finish, waiting at
  // most 2 seconds for them; returns at once. The listener's destructor waits for that.
  void shut_down_after(std::chrono::milliseconds delay);

  struct Impl;

 private:
  explicit CallbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
  std::thread serving_;  // the server's loop, once started
  std::thread closing_;  // the delayed shut-down, once asked for
};

// The cancel route of a sign-in: only a request that names the sign-in's state ends it,
// so that no other page or program can cancel it blindly.
template <class T>
PageReply cancel_with_state(OneShot<SignInOutcome<T>>& reports, std::string_view expected_state,
                            std::string_view query, std::string_view answer) {
  if (!query_names_state(query, expected_state)) return plain_text(403, "Forbidden");
  reports.send(SignInCancelled{});
  return plain_text(200, answer);
}

// What tells one kind of sign-in's server apart.
struct CallbackServerTexts {
  std::chrono::seconds deadline;
  std::string deadline_failure;  // the outcome when the deadline passes
  std::string closed_failure;    // the outcome when a handler ended abnormally
};

inline constexpr std::chrono::milliseconds kLingerAfterSuccess{3000};
inline constexpr std::chrono::milliseconds kLingerAfterFailure{300};

// The server task of one sign-in: serves `routes` on `listener`, races the handlers'
// `reports` against `stop` and the deadline, arranges the shutdown (3 seconds later after
// a success, so that the result page stays reachable; 0.3 seconds otherwise) and sends
// the outcome into `outcome`. Blocks until the race ends; run it on a thread of its own.
template <class T>
void serve_sign_in_callback(std::unique_ptr<CallbackListener> listener,
                            std::vector<SignInRoute> routes,
                            std::shared_ptr<OneShot<SignInOutcome<T>>> reports,
                            core::runtime::StopFlag stop, CallbackServerTexts texts,
                            std::shared_ptr<const SignInClock> clock,
                            std::shared_ptr<OneShot<SignInOutcome<T>>> outcome) {
  const auto deadline = clock->now() + texts.deadline;
  listener->start(std::move(routes), [reports] { reports->close(); });
  std::optional<SignInOutcome<T>> reported;
  SignInOutcome<T> result = SignInCancelled{};
  switch (reports->race(stop, deadline, *clock, reported)) {
    case OneShot<SignInOutcome<T>>::End::value:
      result = std::move(*reported);
      break;
    case OneShot<SignInOutcome<T>>::End::closed:
      result = texts.closed_failure;
      break;
    case OneShot<SignInOutcome<T>>::End::stopped:
      result = SignInCancelled{};
      break;
    case OneShot<SignInOutcome<T>>::End::timed_out:
      result = texts.deadline_failure;
      break;
  }
  listener->shut_down_after(result.index() == 0 ? kLingerAfterSuccess : kLingerAfterFailure);
  outcome->send(std::move(result));
}

}  // namespace lumivane::core::ai
