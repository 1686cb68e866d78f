#pragma once

// The model client of the local route: the assistant's model server on this computer.
// It holds no connection: every request asks the local runtime for the server (starting
// it when needed), keeps it marked as in use for as long as the request or its stream
// lasts, and talks to it as a chat-completions server at the server's address + "/v1"
// with this start's key, over the local model server's HTTP client (never refused by
// local mode, no proxy).

#include <expected>
#include <memory>
#include <string>

#include "app/base/app_handle.h"
#include "core/ai/chat_completions/connection.h"
#include "core/ai/model_client.h"
#include "core/local/server_usage.h"

namespace lumivane::app {

// A connection for one request: the chat-completions client and the lease on the server.
struct LocalAssistantConnection {
  core::ai::ChatCompletionsClient client;
  core::local::ServerLease lease;
};

// Blocks until the server runs (call it from the blocking pool); the runtime's failure
// when there is no assistant pack or the server does not start.
std::expected<LocalAssistantConnection, core::Failure> start_local_assistant(AppHandle& app);

// `app` must outlive the client and every call and stream of it.
class LocalAssistantClient final : public core::ai::ModelClient {
 public:
  explicit LocalAssistantClient(AppHandle& app) : app_(app) {}

  core::runtime::Task<core::ai::ModelResult<core::ai::ResponsesReply>> complete(
      core::ai::ResponsesBody request, core::runtime::StopFlag stop) const override;
  core::runtime::Task<core::ai::ModelResult<std::unique_ptr<core::ai::EventStream>>> stream(
      core::ai::ResponsesBody request, core::runtime::StopFlag stop) const override;

 private:
  AppHandle& app_;
};

core::runtime::Task<core::ai::ModelResult<core::ai::ResponsesReply>> local_assistant_complete(
    AppHandle& app, core::ai::ResponsesBody request, core::runtime::StopFlag stop);
core::runtime::Task<core::ai::ModelResult<std::unique_ptr<core::ai::EventStream>>>
local_assistant_stream(AppHandle& app, core::ai::ResponsesBody request,
                       core::runtime::StopFlag stop);

// After local mode was left: stops the assistant's server once it is no longer in use,
// trying up to 20 times, the slot's retry wait apart; ends at once when no server runs.
// Runs in the background and returns at once. Leaves the segmentation server alone.
void watch_local_server(AppHandle& app);

}  // namespace lumivane::app
