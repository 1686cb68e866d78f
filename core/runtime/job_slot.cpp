/*
 * The slot is full exactly while it holds a flag, and one mutex guards every look and change.
 */
#include "core/runtime/job_slot.h"

#include <utility>

namespace lumivane::core::runtime {

bool JobSlot::try_fill(StopFlag flag) {
  std::lock_guard lock(mutex_);
  if (flag_) return false;
  flag_ = std::move(flag);
  return true;
}

void JobSlot::clear() {
  std::lock_guard lock(mutex_);
  flag_.reset();
}

// The slot stays full after a stop, so `try_fill` refuses until `clear`.
bool JobSlot::stop() {
  std::lock_guard lock(mutex_);
  if (!flag_) return false;
  (*flag_)->store(true);
  return true;
}

bool JobSlot::running() const {
  std::lock_guard lock(mutex_);
  return flag_.has_value();
}

}  // namespace lumivane::core::runtime
