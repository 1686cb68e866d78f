/*
 * Describes the credits gateway as a provider: its settings and texts, with functions for model
 * ids, clients and the connection test. These functions keep no state of their own and work from
 * the model, configuration or context they are handed. The connection test reads the account and
 * turns the answer, or its failure, into an outcome.
 */
#include "core/ai/credits/provider.h"

#include "core/ai/credits/credits_account.h"
#include "core/ai/credits/credits_gateway.h"
#include "core/ai/provider_host.h"
#include "core/ai/responses_client.h"
#include "core/ai/setup/connection_test.h"

namespace lumivane::core::ai {

namespace {

// The gateway runs OpenRouter's ids, but not the models that need an OpenRouter key.
std::optional<std::string_view> credits_model_id(const Model& model) {
  // An advanced model has no id on this route, even when it carries an OpenRouter id.
  if (model.advanced) return std::nullopt;
  return model.openrouterId;
}

OpenedClient open_credits_client(const AiConfig& config, ProviderHost&) {
  auto client = new_responses_client(config.base_url, *config.api_key);
  if (!client) return std::unexpected(std::move(client.error()));
  (*client)->require_parameters = true;
  (*client)->map_error = map_credits_error;
  return *client;
}

// The account read as the setup makes it, so that the status shows what it answered.
core::runtime::Task<ConnectionOutcome> test_credits_connection(
    const ConnectionTestContext& context) {
  // The lambda holds the context by reference, so the caller must keep the context alive until the
  // await below has finished.
  auto running = test_on_blocking_pool([&context] {
    auto account = context.host.read_credits_account(context.settings, context.key, context.stop);
    if (account) return ConnectionOutcome::connected(credits_status_line(*account));
    // A rejected key comes with an empty text, so it needs its own sentence; otherwise the status
    // would show a blank failure.
    if (account.error().rejected) {
      return ConnectionOutcome::failed(std::string(kCreditsDisconnected));
    }
    return ConnectionOutcome::failed(account.error().text);
  });
  co_return co_await running;
}

}  // namespace

// Constant initialisation fills the descriptor before any dynamic initialiser runs, so static
// objects elsewhere can read it.
constinit const ProviderDescriptor kCreditsProvider{
    .kind = ProviderKind::halvorix,
    .key_setting = "HALVORIX_API_KEY",
    .provider_label = "Lumivane Credits",
    .destination = "Halvorix and the AI providers it uses",
    .source_label = "Lumivane Credits",
    .setup_hint = kCreditsSetupHint,
    .missing_key_text = "Connect this computer to Lumivane Credits first.",
    .capabilities = {.navigator = NavigatorDecisions::credits_gateway, .named_review_model = true},
    .catalogue =
        {
            .model_id = credits_model_id,
            .own_model = nullptr,
            .model_setting = {},
            .fallback_model = kOpenAiFallbackModel,
            .key_owner_of = std::nullopt,
        },
    .address =
        {
            .default_api = kDefaultCreditsGatewayUrl,
            .default_key_page = {},
            .override_setting = "HALVORIX_AI_URL",
            .as_set = false,
        },
    .open_client = open_credits_client,
    .test_connection = test_credits_connection,
};

}  // namespace lumivane::core::ai
