#pragma once

// The MCP server's slot of the application state: the running server, if any, and why
// the last start failed. Every start, stop and restart goes through `run_mcp_server`
// (mcp_commands.h), one at a time under `server_mutex`.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/assistant/viewer_waits.h"
#include "core/mcp/mcp_http_server.h"

namespace lumivane::app {

struct McpSlot {
  McpSlot() = default;
  McpSlot(const McpSlot&) = delete;
  McpSlot& operator=(const McpSlot&) = delete;
  // Waits for the runs still queued, then stops the server.
  ~McpSlot();

  // Held by each run from its reading of the settings to its end, and by `mcp_status`.
  std::mutex server_mutex;
  // The running server; dropping it stops the server and cancels its tool calls.
  std::unique_ptr<core::mcp::McpHttpServer> server;
  // How long the server's tool calls wait for the viewer (tests shorten them).
  core::assistant::ViewerWaits viewer_waits;

  // Why the most recent start failed; taken only while `server_mutex` is held.
  std::mutex problem_mutex;
  std::optional<std::string> problem;

  // Runs queued and not yet ended.
  std::mutex runs_mutex;
  std::condition_variable runs_ended;
  std::size_t runs = 0;

  // Waits until no run is queued or running.
  void wait_for_runs();
  // Waits until no run is queued or running, then stops the server. The program's end
  // and the tests call it before the handle that runs and tool calls use goes away.
  void shut_down();
};

}  // namespace lumivane::app
