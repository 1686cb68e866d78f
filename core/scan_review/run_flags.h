#pragma once

// A stop flag that follows others: set as soon as one of its sources is set or its
// deadline passes. A review run hands one to each of its model requests, so that a
// pause, the end of the run or the request's own time limit all stop the request
// through the one flag the model client watches.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::scan_review {

class LinkedFlag {
 public:
  using Clock = std::chrono::steady_clock;
  LinkedFlag(std::vector<core::runtime::StopFlag> sources,
             std::optional<Clock::time_point> deadline = std::nullopt);
  ~LinkedFlag();
  LinkedFlag(const LinkedFlag&) = delete;
  LinkedFlag& operator=(const LinkedFlag&) = delete;

  const core::runtime::StopFlag& flag() const { return flag_; }
  // Whether the flag was set because the deadline passed.
  bool expired() const { return expired_.load(); }

 private:
  core::runtime::StopFlag flag_ = core::runtime::make_stop_flag();
  std::atomic<bool> expired_ = false;
  std::jthread watch_;
};

}  // namespace lumivane::core::scan_review
