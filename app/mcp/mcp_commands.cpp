#include "app/mcp/mcp_commands.h"

#include <memory>
#include <utility>

#include "app/assistant/viewer_round_trip.h"
#include "app/base/admission.h"
#include "app/mcp/mcp_slot.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/mcp/endpoint.h"
#include "core/mcp/mcp_settings.h"
#include "core/runtime/pools.h"

namespace lumivane::app {

namespace {

constexpr std::string_view kTokenKey = "MCP_TOKEN";
// A request the server took as the program ends is answered with the door's sentence.
static_assert(core::mcp::kServerClosingText == kClosingText);

std::optional<std::string> setting(const EffectiveSettings& settings, std::string_view key) {
  auto found = settings.find(std::string(key));
  if (found == settings.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

bool server_enabled(const EffectiveSettings& settings) {
  return setting(settings, "MCP_SERVER") == "on";
}

// Runs under `server_mutex`, with the old server already stopped; answers the new
// server, or the problem that kept it from starting.
std::expected<std::unique_ptr<core::mcp::McpHttpServer>, std::string> start_server(
    AppHandle& app, AppState& state, const EffectiveSettings& settings) {
  auto port = core::mcp::parse_mcp_port(setting(settings, "MCP_PORT"));
  if (!port) return std::unexpected(std::move(port.error()));
  std::optional<std::string> token = setting(settings, kTokenKey);
  if (!token) {
    auto made = core::mcp::new_mcp_token();
    if (!made) return std::unexpected(std::move(made.error()));
    if (auto stored = state.secrets->write_secret(kTokenKey, *made); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
    token = std::move(*made);
  }
  if (auto problem = core::mcp::mcp_token_problem(*token)) return std::unexpected(*problem);
  auto shared = std::make_shared<core::mcp::McpServerState>();
  shared->token = std::move(*token);
  shared->executor = make_viewer_executor(app, state.mcp->viewer_waits);
  shared->stopped = core::runtime::make_stop_flag();
  shared->port = *port;
  shared->time_limit = state.mcp->viewer_waits.time_limit;
  auto serving = state.mcp->serving.mark();
  if (!serving) return std::unexpected(std::string(kClosingText));
  return core::mcp::McpHttpServer::start(std::move(shared), std::move(*serving));
}

void set_problem(McpSlot& slot, std::optional<std::string> problem) {
  std::lock_guard lock(slot.problem_mutex);
  slot.problem = std::move(problem);
}

}  // namespace

void run_mcp_server_now(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  McpSlot& slot = *state->mcp;
  if (slot.run_starting) slot.run_starting();
  std::lock_guard lock(slot.server_mutex);
  // Stopped first, so that a restart on the same port finds it free.
  slot.set_server(nullptr);
  set_problem(slot, std::nullopt);
  // Read under the lock: a run that waited behind another acts on the settings saved
  // last, whichever run the lock lets in first.
  const EffectiveSettings settings = collect_effective_settings(*state);
  if (!server_enabled(settings)) return;
  auto started = start_server(app, *state, settings);
  if (!started) return set_problem(slot, std::move(started.error()));
  slot.set_server(std::move(*started));
}

void run_mcp_server(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  McpSlot& slot = *state->mcp;
  // A run that throws ends as a failure of its own; the slot's end still waits for it.
  const bool queued =
      slot.runs.start_blocking([&app](const core::runtime::StopFlag&) { run_mcp_server_now(app); });
  if (queued) return;
  // The pool refused it: it runs here, unless the program is ending.
  if (const auto running = slot.runs.mark()) run_mcp_server_now(app);
}

void install_mcp_server(AppState& state) {
  state.settings->hooks.run_mcp_server = run_mcp_server;
}

core::runtime::Task<McpStatus> mcp_status(AppHandle&, AppState& state) {
  auto reading = core::runtime::run_blocking([&state] {
    McpStatus status;
    status.enabled = server_enabled(collect_effective_settings(state));
    std::lock_guard lock(state.mcp->server_mutex);
    {
      std::lock_guard problem_lock(state.mcp->problem_mutex);
      status.problem = state.mcp->problem;
    }
    // A server whose serving thread ended on its own no longer serves.
    if (state.mcp->server && !state.mcp->server->ended()) {
      status.running = true;
      status.url = "http://127.0.0.1:" + std::to_string(state.mcp->server->port()) + "/mcp";
    }
    return status;
  });
  auto status = co_await reading;
  co_return status ? std::move(*status) : McpStatus{};
}

std::expected<std::string, std::string> mcp_token(AppState& state) {
  const EffectiveSettings settings = collect_effective_settings(state);
  if (auto token = setting(settings, kTokenKey)) return std::move(*token);
  return std::unexpected(std::string("Turn the MCP server on to create its access token."));
}

}  // namespace lumivane::app
