/*
 * Describes the Anthropic API-key route as one constant descriptor whose function members match
 * models, open a client and test the connection. Opening and testing each ask for an HTTP client
 * for the `CloudAi` purpose and hand on its error when there is none. Both then build an
 * `AnthropicClient` record; the test uses it for a single listing request.
 */
#include "core/ai/anthropic/provider.h"

#include "core/ai/anthropic/client.h"
#include "core/ai/setup/connection_checks.h"
#include "core/ai/setup/connection_test.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

std::optional<std::string_view> anthropic_model_id(const Model& model) {
  return maker_model_id(model, ::lumivane::ai::ModelProvider::anthropic);
}

bool anthropic_own_model(const Model& model) {
  return model.provider == ::lumivane::ai::ModelProvider::anthropic;
}

// Precondition: `config.api_key` holds a key, since it is dereferenced here without a check.
OpenedClient open_anthropic_client(const AiConfig& config, ProviderHost&) {
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) return std::unexpected(std::move(http.error()));
  return std::make_shared<AnthropicModelClient>(
      new_anthropic_client(std::move(*http), config.base_url,
                           AnthropicAuth{AnthropicAuth::Kind::ApiKey, *config.api_key}));
}

// A coroutine keeps `context` as a reference, so the caller must keep the context alive until the
// task has finished.
core::runtime::Task<ConnectionOutcome> test_anthropic_connection(
    const ConnectionTestContext& context) {
  const std::string model =
      model_id_to_test(context.settings, context.catalogue,
                       ::lumivane::ai::ModelProvider::anthropic, AiSource::anthropic);
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) co_return ConnectionOutcome::failed(std::move(http.error()));
  const AnthropicClient record =
      new_anthropic_client(std::move(*http), context.endpoints.api(ProviderKind::anthropic),
                           {AnthropicAuth::Kind::ApiKey, std::string(context.key)});
  auto request = build_provider_request(record, "GET", "models");
  // The models list comes in pages; the large limit keeps a model from being missed because it
  // stands on a later page. A request that could not be built skips this and travels on as its
  // error.
  if (request) request->url += "?limit=1000";
  auto listing = test_listing_source(std::move(request), "Anthropic", model, false, context.stop);
  co_return co_await listing;
}

}  // namespace

// `constinit` has the descriptor ready before any dynamic initialisation runs, so start-up code
// elsewhere can read it in any order.
constinit const ProviderDescriptor kAnthropicProvider{
    .kind = ProviderKind::anthropic,
    .key_setting = "ANTHROPIC_API_KEY",
    .provider_label = "Anthropic",
    .destination = "Anthropic",
    .source_label = "your Anthropic API key",
    .setup_hint = {},
    .missing_key_text = "Paste an Anthropic API key first.",
    .capabilities = {},
    .catalogue =
        {
            .model_id = anthropic_model_id,
            .own_model = anthropic_own_model,
            .model_setting = "ANTHROPIC_MODEL",
            .fallback_model = kAnthropicFallbackModel,
            .key_owner_of = ::lumivane::ai::ModelProvider::anthropic,
        },
    .address =
        {
            .default_api = kDefaultAnthropicBaseUrl,
            .default_key_page = "https://console.anthropic.com/settings/keys",
            .override_setting = {},
            .as_set = false,
        },
    .open_client = open_anthropic_client,
    .test_connection = test_anthropic_connection,
};

}  // namespace lumivane::core::ai
