/*
 * Supplies the descriptor of the OpenRouter route, which uses the same Responses client as the
 * OpenAI route with one extra flag set. Its connection test asks for the key's own information on
 * the blocking pool, so unlike the OpenAI test it chooses no model first.
 */
#include "core/ai/openrouter/provider.h"

#include "core/ai/responses_client.h"
#include "core/ai/setup/connection_test.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

// It runs every model of the catalogue under its own ids.
std::optional<std::string_view> openrouter_model_id(const Model& model) {
  // There is no check of the maker, unlike the routes that go through `maker_model_id`. The result
  // is a view into `model`, which must outlive it.
  return model.openrouterId;
}

OpenedClient open_openrouter_client(const AiConfig& config, ProviderHost&) {
  auto client = new_responses_client(config.base_url, *config.api_key);
  // The flag is set while the client is still held by its concrete type and no other task has it;
  // after the return it is shared as a const `ModelClient`.
  if (!client) return std::unexpected(std::move(client.error()));
  (*client)->require_parameters = true;
  return *client;
}

// The key's own information: whether the key is taken, not whether a model is there.
core::runtime::Task<ConnectionOutcome> test_openrouter_connection(
    const ConnectionTestContext& context) {
  // The lambda's reference to `context` stays valid because the coroutine awaits the work before
  // it finishes.
  auto running = test_on_blocking_pool([&context] {
    return test_bearer_source("OpenRouter",
                              std::string(core::net::strip_trailing_slashes(
                                  context.endpoints.api(ProviderKind::openrouter))) +
                                  "/key",
                              context.key, "", context.request_limit, context.stop);
  });
  co_return co_await running;
}

}  // namespace

// A null `own_model` marks the route as a gateway, so choosing it cannot pick a first model of its
// own and `fallback_model` names the catalogue model instead.
constinit const ProviderDescriptor kOpenRouterProvider{
    .kind = ProviderKind::openrouter,
    .key_setting = "OPENROUTER_API_KEY",
    .provider_label = "OpenRouter",
    .destination = "OpenRouter and the model's maker",
    .source_label = "your OpenRouter API key",
    .setup_hint = {},
    .missing_key_text = "Paste an OpenRouter API key first.",
    .capabilities = {.navigator = NavigatorDecisions::openrouter, .named_review_model = true},
    .catalogue =
        {
            .model_id = openrouter_model_id,
            .own_model = nullptr,
            .model_setting = {},
            .fallback_model = kOpenAiFallbackModel,
            .key_owner_of = ::lumivane::ai::ModelProvider::other,
        },
    .address =
        {
            .default_api = "https://openrouter.ai/api/v1",
            .default_key_page = "https://openrouter.ai/settings/keys",
            .override_setting = {},
            .as_set = true,
        },
    .open_client = open_openrouter_client,
    .test_connection = test_openrouter_connection,
};

}  // namespace lumivane::core::ai
