#pragma once

// Voice mode's slots that the command layer touches.

#include <atomic>
#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct VoiceSlots {
  std::atomic<bool> busy{false};  // stored by `voice_set_busy`, read by the listening task
  // The stop flag of the running voice session, present while one runs.
  std::mutex session_mutex;
  std::optional<core::runtime::StopFlag> session_stop;
};

}  // namespace lumivane::app
