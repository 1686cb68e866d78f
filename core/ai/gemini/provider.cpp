/*
 * Supplies the descriptor of the Google Gemini route, whose function pointers lead to the helpers
 * defined before it. Two of them match catalogue models to Google, one opens a client and one
 * tests the key. Opening and testing build the same kind of chat-completions record over a CloudAi
 * HTTP client, but opening takes address and key from the resolved configuration, while the test
 * takes them from its context.
 */
#include "core/ai/gemini/provider.h"

#include "core/ai/chat_completions/client.h"
#include "core/ai/setup/connection_checks.h"
#include "core/ai/setup/connection_test.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

// The id comes from the model's `directId`, so a Google model without one gives none here although
// `gemini_own_model` still answers true for it.
std::optional<std::string_view> gemini_model_id(const Model& model) {
  return maker_model_id(model, ::lumivane::ai::ModelProvider::google);
}

bool gemini_own_model(const Model& model) {
  return model.provider == ::lumivane::ai::ModelProvider::google;
}

OpenedClient open_gemini_client(const AiConfig& config, ProviderHost&) {
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) return std::unexpected(std::move(http.error()));
  // Dereferencing `api_key` relies on the `OpenClient` precondition that the configuration has a
  // key.
  auto record = new_chat_completions_client(std::move(*http), config.base_url,
                                            std::string_view(*config.api_key));
  // Has to be set before the record moves into the client, since the returned handle points to a
  // const `ModelClient`.
  record.gemini_dialect = true;
  return std::make_shared<ChatCompletionsModelClient>(std::move(record));
}

// Gemini's list names its models "models/<id>".
core::runtime::Task<ConnectionOutcome> test_gemini_connection(
    const ConnectionTestContext& context) {
  const std::string model = model_id_to_test(
      context.settings, context.catalogue, ::lumivane::ai::ModelProvider::google, AiSource::gemini);
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) co_return ConnectionOutcome::failed(std::move(http.error()));
  // The record and `model` are locals of the coroutine, so they stay alive while the listing is
  // awaited.
  const ChatCompletionsClient record = new_chat_completions_client(
      std::move(*http), context.endpoints.api(ProviderKind::gemini), context.key);
  auto listing = test_listing_source(build_chat_completions_request(record, "GET", "models"),
                                     "Google Gemini", model, true, context.stop);
  co_return co_await listing;
}

}  // namespace

// `constinit` makes the descriptor ready before any dynamic initialisation, so other static
// objects can read it whatever their order.
constinit const ProviderDescriptor kGeminiProvider{
    .kind = ProviderKind::gemini,
    .key_setting = "GEMINI_API_KEY",
    .provider_label = "Google Gemini",
    .destination = "Google (the Gemini API)",
    .source_label = "your Google Gemini API key",
    .setup_hint = {},
    .missing_key_text = "Paste a Google Gemini API key first.",
    .capabilities = {},
    .catalogue =
        {
            .model_id = gemini_model_id,
            .own_model = gemini_own_model,
            .model_setting = {},
            .fallback_model = {},  // Google's first current model
            .key_owner_of = ::lumivane::ai::ModelProvider::google,
        },
    .address =
        {
            .default_api = "https://generativelanguage.googleapis.com/v1beta/openai",
            .default_key_page = "https://aistudio.google.com/apikey",
            .override_setting = {},
            .as_set = false,
        },
    .open_client = open_gemini_client,
    .test_connection = test_gemini_connection,
};

}  // namespace lumivane::core::ai
