#pragma once

// The MCP server's start, stop and restart, and its two commands. The server runs only
// while the effective `MCP_SERVER` is exactly "on"; it listens on 127.0.0.1 at
// `MCP_PORT` (7437 when empty) and accepts requests that carry `MCP_TOKEN` as their
// bearer token, a token made and stored at the first start when there is none.

#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/runtime/task.h"
#include "protocol/json/json.h"

namespace lumivane::app {

// The answer of `mcp_status`.
struct McpStatus {
  bool enabled = false;  // the effective MCP_SERVER is "on"
  bool running = false;  // a server is serving
  std::optional<std::string> url;      // "http://127.0.0.1:<port>/mcp" while running
  std::optional<std::string> problem;  // why the last start failed
};

// Queues one run on the blocking pool and returns at once. A run stops the running
// server, then reads the settings and starts a new one when they allow it, or records
// why it could not. Runs take their turn one after another and each reads the settings
// once it has its turn, so the last one queued applies the last saved settings.
void run_mcp_server(AppHandle& app);

// The same run, on this thread.
void run_mcp_server_now(AppHandle& app);

// Installs `run_mcp_server` as the settings' hook; setup calls it before the first run.
void install_mcp_server(AppState& state);

core::runtime::Task<McpStatus> mcp_status(AppHandle& app, AppState& state);

// The effective token; rejected "Turn the MCP server on to create its access token."
// when there is none.
std::expected<std::string, std::string> mcp_token(AppState& state);

}  // namespace lumivane::app

namespace lumivane::json {

template <>
struct Record<app::McpStatus> {
  using R = app::McpStatus;
  static constexpr std::string_view name = "McpStatus";
  static constexpr auto fields =
      std::tuple{field("enabled", &R::enabled), field("running", &R::running),
                 optional("url", &R::url), optional("problem", &R::problem)};
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
};

}  // namespace lumivane::json
