#pragma once

// Voice mode's slots that the command layer touches.

#include <atomic>

namespace lumivane::app {

struct VoiceSlots {
  std::atomic<bool> busy{false};  // stored by `voice_set_busy`, read by the listening task
};

}  // namespace lumivane::app
