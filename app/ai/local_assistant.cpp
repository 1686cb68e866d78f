/*
 * Connects one model request at a time to the assistant's server on this computer, and later lets
 * that server go. Each request goes through `connect`, which runs the blocking start on a pool
 * thread and returns a client together with a lease that marks the server as used.
 * `watch_local_server` works from the other end: its background job retries the stop until it
 * succeeds, no server runs, the tries are used up or the slot is closing.
 */
#include "app/ai/local_assistant.h"

#include <thread>
#include <utility>

#include "app/ai/account_access.h"
#include "app/ai/ai_setup_slot.h"
#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/local_models/local_servers_access.h"
#include "core/ai/chat_completions/client.h"
#include "core/local/leased_stream.h"
#include "core/local/local_servers.h"
#include "core/net/clients.h"

namespace lumivane::app {

namespace ai = core::ai;

namespace {

// At most 19 waits lie between these tries, since the last one ends without waiting.
constexpr int kStopAttempts = 20;

}  // namespace

namespace {

// `start_local_assistant` on the blocking pool, since the start may take minutes.
core::runtime::Task<ai::ModelResult<LocalAssistantConnection>> connect(AppHandle& app) {
  auto starting = core::runtime::run_blocking([&app] { return start_local_assistant(app); });
  auto started = co_await starting;
  // Two results are nested here. The outer one fails when the pool job itself failed and carries
  // only text, so it gets the kind internal; the inner one is the start's own failure and is
  // passed on.
  if (!started)
    co_return std::unexpected(
        ai::ModelCallError{core::FailureKind::internal, std::move(started.error())});
  if (!*started) co_return std::unexpected(std::move(started->error()));
  co_return std::move(**started);
}

}  // namespace

std::expected<LocalAssistantConnection, core::Failure> start_local_assistant(AppHandle& app) {
  auto access = ensure_local_server(app);
  if (!access) return std::unexpected(std::move(access.error()));
  auto client = ai::new_chat_completions_client(
      core::net::http_client_for(core::net::NetPurpose::LocalModelServer), access->base_url + "/v1",
      std::string_view(access->key));
  // The lease must leave with the client: left in `access`, it would end on return and the server
  // would no longer count as in use.
  return LocalAssistantConnection{std::move(client), std::move(access->lease)};
}

core::runtime::Task<ai::ModelResult<ai::ResponsesReply>> local_assistant_complete(
    AppHandle& app, ai::ResponsesBody request, core::runtime::StopFlag stop) {
  auto connecting = connect(app);
  auto connected = co_await connecting;
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  // The lease lives in this frame, so it goes whatever the call's outcome, and also
  // when the caller drops the call.
  LocalAssistantConnection connection = std::move(*connected);
  auto call = ai::chat_completions_complete(connection.client, std::move(request), std::move(stop));
  auto reply = co_await call;
  co_return reply;
}

core::runtime::Task<ai::ModelResult<std::unique_ptr<ai::EventStream>>> local_assistant_stream(
    AppHandle& app, ai::ResponsesBody request, core::runtime::StopFlag stop) {
  auto connecting = connect(app);
  auto connected = co_await connecting;
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  LocalAssistantConnection connection = std::move(*connected);
  auto opening =
      ai::chat_completions_stream(connection.client, std::move(request), std::move(stop));
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // This frame ends once the stream is open, so the lease moves into the returned stream; kept
  // here, it would go while the answer is still arriving.
  co_return core::local::hold_lease_while_streaming(std::move(*opened),
                                                    std::move(connection.lease));
}

core::runtime::Task<ai::ModelResult<ai::ResponsesReply>> LocalAssistantClient::complete(
    ai::ResponsesBody request, core::runtime::StopFlag stop) const {
  return local_assistant_complete(app_, std::move(request), std::move(stop));
}

core::runtime::Task<ai::ModelResult<std::unique_ptr<ai::EventStream>>> LocalAssistantClient::stream(
    ai::ResponsesBody request, core::runtime::StopFlag stop) const {
  return local_assistant_stream(app_, std::move(request), std::move(stop));
}

void watch_local_server(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  AiSetupSlot& slot = *state->ai_setup;
  core::local::LocalServers& servers = state->local_runtime->servers;
  // The job keeps references to the slot and the servers, so both must outlive it. The wait
  // between tries ends on the slot's `closing`.
  const bool started = slot.tasks.start_blocking([&slot, &servers](const core::runtime::StopFlag&) {
    using core::local::PackKind;
    for (int attempt = 1; attempt <= kStopAttempts; ++attempt) {
      if (core::local::stop_local_server(servers, PackKind::assistant)) break;
      // A stop that did not happen can mean a server in use or none at all; without a running pack
      // there is nothing to retry.
      if (!core::local::running_pack_id(servers, PackKind::assistant)) break;
      // In use, for example while an answer is still streamed: look again shortly.
      if (attempt == kStopAttempts ||
          core::runtime::sleep_unless_stopped(*slot.closing, slot.local_stop_retry)) {
        break;
      }
    }
  });
  if (!started) std::fputs("local assistant: its server's stop could not be started\n", stderr);
}

}  // namespace lumivane::app
