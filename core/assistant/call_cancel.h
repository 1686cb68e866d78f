#pragma once

// The call cancel flag of one viewer call: it turns on when the runner gives up on the
// call (its time limit passed) or when the caller's stop flag is set, and stays on. The
// executor's waits look at it every 50 ms, so whoever waits never needs a thread of its
// own to race the deadline against the answer.

#include <atomic>
#include <chrono>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::assistant {

class CallCancel {
 public:
  using Clock = std::chrono::steady_clock;

  // `caller_stop` may be null (nothing but the deadline ends the call).
  CallCancel(core::runtime::StopFlag caller_stop, Clock::time_point deadline);

  // True once the call is given up: set(), the caller's stop flag, or the deadline.
  bool requested();
  void set();
  bool is_set() const { return flag_.load(); }
  // Whether the caller's own stop flag is set (rather than only the deadline passed).
  bool caller_stopped() const;
  Clock::time_point deadline() const { return deadline_; }

 private:
  core::runtime::StopFlag caller_stop_;
  Clock::time_point deadline_;
  std::atomic<bool> flag_{false};
};

}  // namespace lumivane::core::assistant
