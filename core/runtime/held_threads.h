#pragma once

// The threads a member of the state keeps of its own, which may begin before the state's
// tree of jobs does (the library's, opened first): each counts itself in before it starts
// and out as its last step, and once the owner is given a job of the tree (`count_in`),
// that job is held until the last of them has ended, so that the tree's join waits for
// them. The owner joins the threads before this goes.

#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/runtime/job_group.h"

namespace lumivane::core::runtime {

class HeldThreads {
 public:
  // Before a thread starts; `ended` follows as its last step (or when it fails to start).
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) job_.reset();
  }
  // Starts `body(stop token)` on a thread counted here from before its start to its last
  // step. Throws as std::jthread does when no thread can be started (nothing counted).
  template <class Body>
  std::jthread start(Body body) {
    started();
    try {
      return std::jthread([this, body = std::move(body)](std::stop_token stop) mutable {
        body(std::move(stop));
        ended();
      });
    } catch (...) {
      ended();
      throw;
    }
  }

  // Held while any thread runs; let go at once when none does.
  void count_in(JobGroup::Mark job) {
    std::lock_guard lock(mutex_);
    if (running_ > 0) job_.emplace(std::move(job));
  }

 private:
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::optional<JobGroup::Mark> job_;
};

}  // namespace lumivane::core::runtime
