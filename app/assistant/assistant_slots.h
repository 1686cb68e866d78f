#pragma once

// The assistant's slots that the command layer touches.

#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct AssistantSlots {
  // Set by `viewer_ready`; tool calls wait for it.
  runtime::Signal viewer_ready;
  // The stop flag of the running chat turn, present while a turn runs.
  std::mutex chat_mutex;
  std::optional<runtime::StopFlag> chat_stop;
};

}  // namespace lumivane::app
