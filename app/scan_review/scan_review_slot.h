#pragma once

// The scan review's slot of the application state: the stop flag of the running review,
// which `review_pause` and local mode set.

#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct ScanReviewSlot {
  std::mutex mutex;
  std::optional<core::runtime::StopFlag> run_stop;  // present while a review runs
};

// Sets the running review's stop flag, if one runs; the flag stays in its slot.
inline void stop_scan_review(ScanReviewSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.run_stop) (*slot.run_stop)->store(true);
}

}  // namespace lumivane::app
