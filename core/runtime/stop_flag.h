#pragma once

// Stop flags, the wait for one, and the signal that wakes waiters.
//
// A job that can be stopped shares a stop flag with the slot of the application state
// that records it: the job holds one reference, the slot the other, and setting the flag
// asks the job to stop. The flag starts false and, once set, stays set. A stoppable wait
// looks at it every 50 ms.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumivane::core::runtime {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

inline constexpr std::chrono::milliseconds kStopPollInterval{50};

// Sleeps for `duration`, or less when `flag` is set meanwhile; answers whether it was.
bool sleep_unless_stopped(const std::atomic<bool>& flag, std::chrono::nanoseconds duration);

class Signal;

// Returns once `flag` is set, looking at it first and then every 50 ms, or once `done` is
// set (the work raced against the flag ended by itself).
void wait_for_stop_flag(const std::atomic<bool>& flag, const Signal& done);

// A value that turns true once and wakes everyone waiting for it.
class Signal {
 public:
  void set();
  bool is_set() const;
  // Waits until the signal is set or `timeout` passes; answers whether it is set.
  bool wait_for(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace lumivane::core::runtime
