#include "app/ai/model_factories.h"

#include <utility>

#include "app/ai/account_access.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/local_assistant.h"
#include "app/base/app_state.h"
#include "core/ai/anthropic/client.h"
#include "core/ai/chat_completions/client.h"
#include "core/ai/chatgpt/chatgpt_client.h"
#include "core/ai/credits/credits_account.h"
#include "core/ai/responses_client.h"
#include "core/ai/setup/setup_hints.h"
#include "core/net/clients.h"

namespace lumivane::app {

namespace ai = core::ai;

namespace {

using Opened = std::expected<ai::ModelClientHandle, std::string>;

Opened responses_client(const ai::AiConfig& config) {
  auto client = ai::new_responses_client(config.base_url, *config.api_key);
  if (!client) return std::unexpected(std::move(client.error()));
  if (config.kind != ai::ProviderKind::openai) (*client)->require_parameters = true;
  if (config.kind == ai::ProviderKind::halvorix) (*client)->map_error = ai::map_credits_error;
  return *client;
}

Opened chatgpt_client(AppState& state, const ai::AiConfig& config) {
  const auto tokens = load_chatgpt_tokens(state);
  if (!tokens) return std::unexpected(std::string(ai::kChatGptSetupHint));
  auto session = chatgpt_auth_session(state, *tokens);
  if (!session) return std::unexpected(std::move(session.error()));
  auto client = ai::new_chatgpt_client(config.base_url, std::move(*session));
  if (!client) return std::unexpected(std::move(client.error()));
  return *client;
}

Opened anthropic_client(const ai::AiConfig& config) {
  auto http = net::try_http_client_for(net::NetPurpose::CloudAi);
  if (!http) return std::unexpected(std::move(http.error()));
  return std::make_shared<ai::AnthropicModelClient>(ai::new_anthropic_client(
      std::move(*http), config.base_url,
      ai::AnthropicAuth{ai::AnthropicAuth::Kind::ApiKey, *config.api_key}));
}

Opened gemini_client(const ai::AiConfig& config) {
  auto http = net::try_http_client_for(net::NetPurpose::CloudAi);
  if (!http) return std::unexpected(std::move(http.error()));
  auto record = ai::new_chat_completions_client(std::move(*http), config.base_url,
                                                std::string_view(*config.api_key));
  record.gemini_dialect = true;
  return std::make_shared<ai::ChatCompletionsModelClient>(std::move(record));
}

Opened local_client(AppHandle& app) {
  // Started now, so that the first request finds it running; the lease goes at once.
  auto connection = start_local_assistant(app);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return std::make_shared<LocalAssistantClient>(app);
}

}  // namespace

Opened open_model_client(AppHandle& app, const ai::AiConfig& config) {
  AppState& state = *app.state();
  if (!config.api_key) return std::unexpected(setup_hint_for_provider(state, config));
  switch (config.kind) {
    case ai::ProviderKind::openai:
    case ai::ProviderKind::openrouter:
    case ai::ProviderKind::halvorix:
      return responses_client(config);
    case ai::ProviderKind::chatgpt:
      return chatgpt_client(state, config);
    case ai::ProviderKind::anthropic:
      return anthropic_client(config);
    case ai::ProviderKind::gemini:
      return gemini_client(config);
    case ai::ProviderKind::local:
      return local_client(app);
  }
  return std::unexpected(setup_hint_for_provider(state, config));
}

runtime::Task<Opened> open_assistant_provider(AppHandle& app, ai::AiConfig config) {
  auto opening = runtime::run_blocking([&app, &config] { return open_model_client(app, config); });
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::move(*opened);
}

runtime::Task<std::expected<ReviewProvider, std::string>> open_review_provider(AppHandle& app) {
  auto opening = runtime::run_blocking([&app]() -> std::expected<ReviewProvider, std::string> {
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
