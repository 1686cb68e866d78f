/*
 * Turns an AI configuration into a live model client: the table's descriptor for the
 * configuration's kind opens it and asks an `AppProviderHost` for what it needs from the
 * application. The two coroutines move this blocking work to the pool, and the review one loads
 * the configuration there as well.
 */
#include "app/ai/model_factories.h"

#include <utility>

#include "app/ai/ai_readiness.h"
#include "app/ai/provider_host.h"
#include "core/ai/provider_table.h"

namespace lumivane::app {

namespace ai = core::ai;

namespace {

using Opened = std::expected<ai::ModelClientHandle, std::string>;

}  // namespace

Opened open_model_client(AppHandle& app, const ai::AiConfig& config) {
  // Without a key it ends here for any provider kind, before a host is made or a server started.
  if (!config.api_key) return std::unexpected(setup_hint_for_provider(*app.state(), config));
  AppProviderHost host(app);
  return ai::provider_descriptor(config.kind).open_client(config, host);
}

core::runtime::Task<Opened> open_assistant_provider(AppHandle& app, ai::AiConfig config) {
  // The job reads `config` from this coroutine's frame, which holds its own copy.
  auto opening =
      core::runtime::run_blocking([&app, &config] { return open_model_client(app, config); });
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::move(*opened);
}

core::runtime::Task<std::expected<ReviewProvider, std::string>> open_review_provider(
    AppHandle& app) {
  auto opening =
      core::runtime::run_blocking([&app]() -> std::expected<ReviewProvider, std::string> {
        auto config = load_ai_config(*app.state());
        if (!config) return std::unexpected(std::move(config.error()));
        auto client = open_model_client(app, *config);
        if (!client) return std::unexpected(std::move(client.error()));
        return ReviewProvider{std::move(*client), std::move(*config)};
      });
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::move(*opened);
}

}  // namespace lumivane::app
