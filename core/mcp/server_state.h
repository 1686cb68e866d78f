#pragma once

// What every request of one running MCP server shares, read-only once the server has
// started: the access token, the viewer executor, the server's stop flag and its port.

#include <cstdint>
#include <memory>
#include <string>

#include "core/assistant/tool_runner.h"
#include "core/assistant/viewer_executor.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::core::mcp {

struct McpServerState {
  std::string token;  // a secret: never logged or shown
  std::shared_ptr<assistant::ViewerExecutor> executor;
  core::runtime::StopFlag stopped;  // set once when the server stops; ends its tool calls
  std::uint16_t port = 0;
  assistant::ToolTimeLimit time_limit = assistant::table_time_limit;
};

}  // namespace lumivane::core::mcp
