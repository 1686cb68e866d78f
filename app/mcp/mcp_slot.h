#pragma once

// The MCP server's slot of the application state: the running server, if any, and why
// the last start failed. Every start, stop and restart goes through `run_mcp_server`
// (mcp_commands.h), one at a time under `server_mutex`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/assistant/viewer_waits.h"
#include "core/mcp/mcp_http_server.h"
#include "core/runtime/job_group.h"

namespace lumivane::app {

struct McpSlot {
  // The runs under `parent`, which must outlive the slot.
  explicit McpSlot(core::runtime::JobNode& parent);
  McpSlot(const McpSlot&) = delete;
  McpSlot& operator=(const McpSlot&) = delete;
  // Waits for the runs still queued, then stops the server, which cancels its tool calls.
  ~McpSlot();

  // Held by each run from its reading of the settings to its end, and by `mcp_status`.
  std::mutex server_mutex;
  // The running server; dropping it stops the server and cancels its tool calls. Set only
  // through `set_server`, with `server_mutex` held.
  std::unique_ptr<core::mcp::McpHttpServer> server;
  void set_server(std::unique_ptr<core::mcp::McpHttpServer> next);
  // How long the server's tool calls wait for the viewer (tests shorten them).
  core::assistant::ViewerWaits viewer_waits;

  // Why the most recent start failed; taken only while `server_mutex` is held.
  std::mutex problem_mutex;
  std::optional<std::string> problem;

  // Tests only: called at the start of each run (a test makes it throw).
  std::function<void()> run_starting;

  // The server's threads, counted as one job from its start until they have ended: the
  // tree's stop stops the server (`stop_live`), and the end's join waits for its threads.
  core::runtime::JobGroup serving;
  // The server that the tree's stop reaches, named under its own short lock: never held
  // across a wait, so that a run waiting on the credential store under `server_mutex`
  // cannot hold the stop up.
  std::mutex live_mutex;
  core::mcp::McpHttpServer* live = nullptr;
  const core::runtime::JobGroup::Link stop_live;

  // The runs queued or running. Last, so that they end before the rest of the slot.
  core::runtime::JobGroup runs;

  // Waits until no run is queued or running.
  void wait_for_runs();
};

}  // namespace lumivane::app
