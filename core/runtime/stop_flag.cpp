/*
 * Waits that can end early: a stop flag wakes nobody by itself, so it is looked at between short
 * sleeps, while a signal wakes its waiters through a condition variable as soon as it is set.
 */
#include "core/runtime/stop_flag.h"

#include <algorithm>
#include <thread>

namespace lumivane::core::runtime {

bool sleep_unless_stopped(const std::atomic<bool>& flag, std::chrono::nanoseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (flag.load()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // The last piece is cut to what is left: 120 ms goes as about 50, 50 and 20.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(end - now, kStopPollInterval));
  }
}

void wait_for_stop_flag(const std::atomic<bool>& flag, const Signal& done) {
  while (!flag.load() && !done.wait_for(kStopPollInterval)) {
  }
}

void Signal::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  changed_.notify_all();
}

bool Signal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Signal::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return set_; });
}

}  // namespace lumivane::core::runtime
