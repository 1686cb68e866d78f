#pragma once

// The one door to a model: a resolved configuration turned into a live model client,
// or the sentence saying why it cannot be (no key, no sign-in, no local model, an HTTP
// client that cannot start). Every AI feature asks here; nothing is cached between
// calls, and equal configurations give equal clients.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/ai/model_client.h"
#include "core/ai/setup/ai_config.h"
#include "core/runtime/task.h"

namespace lumivane::app {

// The client for a configuration that the caller loaded (`load_ai_config`). For the
// local route the server is started first, so a missing model or a server that does
// not start is reported before any request. Blocks: call it from the blocking pool.
std::expected<core::ai::ModelClientHandle, std::string> open_model_client(
    AppHandle& app, const core::ai::AiConfig& config);

core::runtime::Task<std::expected<core::ai::ModelClientHandle, std::string>>
open_assistant_provider(AppHandle& app, core::ai::AiConfig config);

// A client together with the configuration it was opened for.
struct ReviewProvider {
  core::ai::ModelClientHandle client;
  core::ai::AiConfig config;
};

// Loads the configuration itself (`load_ai_config`), then opens its client.
core::runtime::Task<std::expected<ReviewProvider, std::string>> open_review_provider(
    AppHandle& app);

}  // namespace lumivane::app
