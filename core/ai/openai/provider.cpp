/*
 * Supplies the descriptor of the OpenAI route and the functions it points to. Opening a client
 * hands the configured address and key to the Responses client; the connection test instead picks
 * a model id and sends a bearer request for the model list on the blocking pool. The model tested
 * is not always the one in use, because another route may be running that one.
 */
#include "core/ai/openai/provider.h"

#include "core/ai/responses_client.h"
#include "core/ai/setup/connection_test.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

std::optional<std::string_view> openai_model_id(const Model& model) {
  return maker_model_id(model, ::lumivane::ai::ModelProvider::openai);
}

bool openai_own_model(const Model& model) {
  return model.provider == ::lumivane::ai::ModelProvider::openai;
}

OpenedClient open_openai_client(const AiConfig& config, ProviderHost&) {
  // The address is passed on untrimmed, in line with `as_set` in the descriptor; the test below
  // trims it because it builds its URL by hand.
  auto client = new_responses_client(config.base_url, *config.api_key);
  if (!client) return std::unexpected(std::move(client.error()));
  return *client;
}

// The model in use when OpenAI runs it, else OpenAI's first model that is not legacy.
std::string openai_model_to_test(const AiSettings& settings, const Catalogue& catalogue) {
  const Model& in_use = *current_catalogue_model(settings, catalogue).model;
  // An id exists only if OpenAI offers the model in use; otherwise the catalogue is searched in
  // its own order.
  if (auto id = model_id_for_provider(in_use, AiSource::openai)) return std::string(*id);
  for (const Model& model : catalogue.models) {
    if (model.provider == ::lumivane::ai::ModelProvider::openai && !model.legacy) {
      // The first OpenAI model that is not legacy decides the result, even without an OpenAI id:
      // the answer is then empty and later models are not tried.
      return std::string(model_id_for_provider(model, AiSource::openai).value_or(""));
    }
  }
  return {};
}

core::runtime::Task<ConnectionOutcome> test_openai_connection(
    const ConnectionTestContext& context) {
  const std::string model = openai_model_to_test(context.settings, context.catalogue);
  // `context` is captured by reference because it outlives the test, and the work is awaited
  // before this coroutine ends. Stripping trailing slashes makes a base ending in `/v1/` give
  // `/v1/models` and not `/v1//models`.
  auto running = test_on_blocking_pool([&context, model] {
    return test_bearer_source("OpenAI",
                              std::string(core::net::strip_trailing_slashes(
                                  context.endpoints.api(ProviderKind::openai))) +
                                  "/models",
                              context.key, model, context.request_limit, context.stop);
  });
  co_return co_await running;
}

}  // namespace

constinit const ProviderDescriptor kOpenAiProvider{
    .kind = ProviderKind::openai,
    .key_setting = "OPENAI_API_KEY",
    .provider_label = "OpenAI",
    .destination = "OpenAI",
    .source_label = "your OpenAI API key",
    .setup_hint = {},
    .missing_key_text = "Paste an OpenAI API key first.",
    .capabilities = {.navigator = NavigatorDecisions::openai, .named_review_model = true},
    .catalogue =
        {
            .model_id = openai_model_id,
            .own_model = openai_own_model,
            .model_setting = {},
            .fallback_model = kOpenAiFallbackModel,
            .key_owner_of = ::lumivane::ai::ModelProvider::openai,
        },
    .address =
        {
            .default_api = "https://api.openai.com/v1",
            .default_key_page = "https://platform.openai.com/api-keys",
            .override_setting = {},
            .as_set = true,
        },
    .open_client = open_openai_client,
    .test_connection = test_openai_connection,
};

}  // namespace lumivane::core::ai
