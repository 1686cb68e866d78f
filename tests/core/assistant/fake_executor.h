/*
 * Stands in for the viewer: a test queues outcomes, lets the code under test call execute, then
 * reads back which calls arrived. Outcomes are used up first in, first out, and one mutex guards
 * both the queue and the log.
 */
#pragma once

// A viewer executor for tests: it records each call and answers with the scripted
// outcome, or, with none scripted, waits until the call is given up.

#include <chrono>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/assistant/viewer_executor.h"

namespace lumivane::core::assistant::testing {

struct ExecutedCall {
  std::string name;
  json::Value arguments;
};

class FakeExecutor final : public ViewerExecutor {
 public:
  using Outcome = std::expected<ViewerOutput, AiError>;

  // Queue the outcome before the call that needs it: a call that finds the queue empty never looks
  // at it again.
  void answer(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  std::vector<ExecutedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool cancel_was_set() const { return cancel_seen_; }

  Outcome execute(std::string_view name, json::Value arguments, CallCancel& cancel) override {
    {
      // The lock ends with this block. Held through the wait below, it would stall answer() and
      // calls() until the call is cancelled.
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(name), std::move(arguments)});
      if (!outcomes_.empty()) {
        Outcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
      }
    }
    while (!cancel.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel_seen_ = true;
    return std::unexpected(AiError::stopped());
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> outcomes_;
  std::vector<ExecutedCall> calls_;
  bool cancel_seen_ = false;
};

inline ViewerOutput output_of(json::Value result) {
  return ViewerOutput{std::move(result), std::nullopt};
}

}  // namespace lumivane::core::assistant::testing
