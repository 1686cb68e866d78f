#pragma once

// A slot that records one running job by its stop flag: empty while none runs. Filling
// checks and fills under one hold of the lock, so two starts cannot both pass.

#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::runtime {

class JobSlot {
 public:
  // Puts `flag` in an empty slot; false (and nothing changes) when the slot holds one.
  bool try_fill(StopFlag flag);
  // Empties the slot.
  void clear();
  // Sets the flag of the running job; false when none runs.
  bool stop();
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StopFlag> flag_;
};

}  // namespace lumivane::core::runtime
