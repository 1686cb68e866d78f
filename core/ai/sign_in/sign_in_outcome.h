#pragma once

// How the result of a browser sign-in travels: a one-shot channel that carries at most
// one value (the first send wins, later ones are dropped), and the outcome it carries.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/ai/sign_in/sign_in_clock.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::core::ai {

struct SignInCancelled {
  friend bool operator==(SignInCancelled, SignInCancelled) { return true; }
};

// The success value of the sign-in, the cancellation, or a failure text for the user.
template <class T>
using SignInOutcome = std::variant<T, SignInCancelled, std::string>;

template <class T>
class OneShot {
 public:
  // Sends `value` unless a value was sent or the channel closed; answers whether it was.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return false;
      value_.emplace(std::move(value));
    }
    changed_.notify_all();
    return true;
  }

  // Closes the channel: no value can arrive any more.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Waits for the value; none when the channel closed without one.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_.has_value() || closed_; });
    return take(lock);
  }

  enum class End { value, closed, stopped, timed_out };

  // Waits for the value, the channel's close, the stop flag or the deadline of `clock`,
  // looking at the flag and the clock every 50 ms. On `value` the value is in `out`.
  // The channel is closed when this returns, so a later send is dropped.
  End race(const core::runtime::StopFlag& stop, std::chrono::steady_clock::time_point deadline,
           const SignInClock& clock, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (value_) {
        out = take(lock);
        return End::value;
      }
      if (closed_) return End::closed;
      if (stop->load()) break;
      if (clock.now() >= deadline) {
        closed_ = true;
        return End::timed_out;
      }
      changed_.wait_for(lock, core::runtime::kStopPollInterval);
    }
    closed_ = true;
    return End::stopped;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    std::optional<T> v = std::move(value_);
    value_.reset();
    closed_ = true;
    return v;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace lumivane::core::ai
