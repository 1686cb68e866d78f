#pragma once

// How long the round trip of a viewer call waits: for the viewer to declare itself
// ready, and for its answer to each tool. Tests give shorter ones.

#include <chrono>

#include "core/assistant/tool_runner.h"

namespace lumivane::core::assistant {

struct ViewerWaits {
  std::chrono::nanoseconds ready_wait = std::chrono::seconds(30);
  ToolTimeLimit time_limit = table_time_limit;
};

}  // namespace lumivane::core::assistant
