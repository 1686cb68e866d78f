#pragma once

// Holds a fake server's answer back until the test opens it (or for half a minute at
// most, so that a failing test still ends).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumivane::testing {

class Gate {
 public:
  // True when the gate was opened, false when the half minute ran out.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace lumivane::testing
