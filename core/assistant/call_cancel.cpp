/*
 * Latches one flag from three sources, an explicit set, the caller's stop flag and a deadline,
 * with the last two noticed only when requested() is polled.
 */
#include "core/assistant/call_cancel.h"

#include <utility>

namespace lumivane::core::assistant {

CallCancel::CallCancel(core::runtime::StopFlag caller_stop, Clock::time_point deadline)
    : caller_stop_(std::move(caller_stop)), deadline_(deadline) {}

bool CallCancel::requested() {
  if (flag_.load()) return true;
  if (caller_stopped() || Clock::now() >= deadline_) set();
  return flag_.load();
}

void CallCancel::set() {
  flag_.store(true);
}

bool CallCancel::caller_stopped() const {
  return caller_stop_ && caller_stop_->load();
}

}  // namespace lumivane::core::assistant
