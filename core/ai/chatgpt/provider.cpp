/*
 * Presents the ChatGPT route as one constant descriptor whose function pointers pick model ids,
 * open a model client and test the connection. Opening and testing both start from the host's
 * stored tokens and turn them into an auth session. The model client takes that session over,
 * while the test asks it for fresh tokens and fetches the backend's model list with an HTTP client
 * of its own. Failures come back as sentences to show.
 */
#include "core/ai/chatgpt/provider.h"

#include "core/ai/chatgpt/backend_request.h"
#include "core/ai/chatgpt/chatgpt_client.h"
#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/provider_host.h"
#include "core/ai/setup/connection_checks.h"
#include "core/ai/setup/connection_test.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

// The plan runs OpenAI's models that it lists, under their own ids.
std::optional<std::string_view> chatgpt_model_id(const Model& model) {
  // The flag decides first: an OpenAI model that is not flagged for the plan has no id on this
  // route.
  if (!model.chatgpt) return std::nullopt;
  return maker_model_id(model, ::lumivane::ai::ModelProvider::openai);
}

bool chatgpt_own_model(const Model& model) {
  return model.chatgpt;
}

// Set on the client that fetches the list. Token renewal runs through the session, not this
// client, so this limit does not cover it.
constexpr std::chrono::seconds kChatGptListLimit{15};

OpenedClient open_chatgpt_client(const AiConfig& config, ProviderHost& host) {
  const auto tokens = host.chatgpt_tokens();
  // Without a stored sign-in the answer is the setup hint, and neither a session nor a client is
  // made.
  if (!tokens) return std::unexpected(std::string(kChatGptSetupHint));
  auto session = host.chatgpt_session(*tokens);
  if (!session) return std::unexpected(std::move(session.error()));
  auto client = new_chatgpt_client(config.base_url, std::move(*session));
  if (!client) return std::unexpected(std::move(client.error()));
  return *client;
}

// The backend's model list under the stored sign-in, its tokens renewed first when due.
ConnectionOutcome list_chatgpt_models(ProviderHost& host, const ProviderEndpoints& endpoints,
                                      const core::net::ExchangeStop& stop) {
  using Outcome = ConnectionOutcome;
  const auto tokens = host.chatgpt_tokens();
  if (!tokens) return Outcome::failed("Sign in with OpenAI first.");
  // Read from the stored tokens, before any renewal, so the address named in the result is the one
  // stored at that moment.
  const auto profile = read_chatgpt_profile(*tokens);
  auto session = host.chatgpt_session(*tokens);
  if (!session) return Outcome::failed(std::move(session.error()));
  auto client = core::net::http_client_builder_for(core::net::NetPurpose::CloudAi)
                    .total_timeout(kChatGptListLimit)
                    .build();
  if (!client) return Outcome::failed(std::move(client.error()));
  // Stripping the slashes first keeps a single "/" before "models", also when the configured
  // address ends in one.
  const std::string url =
      std::string(core::net::strip_trailing_slashes(endpoints.api(ProviderKind::chatgpt))) +
      "/models?client_version=" + std::string(kChatGptClientVersion);
  // The address is checked before tokens are renewed and before the bearer header is built, so a
  // refused address costs no renewal and is sent no token.
  if (auto checked = core::net::check_request_url(core::net::NetPurpose::CloudAi, url); !checked) {
    return Outcome::failed(core::net::describe_network_error(checked.error()));
  }
  auto fresh = (*session)->ensure_fresh_tokens(stop);
  if (!fresh) return Outcome::failed(std::move(fresh.error().message));
  core::net::Request request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + fresh->access_token},
                     {"chatgpt-account-id", fresh->account_id},
                     {"originator", std::string(kChatGptOriginator)}};
  auto reply = client->fetch(request, stop);
  // Every transport failure gets this one sentence, whatever its cause.
  if (!reply) return Outcome::failed("Could not reach OpenAI. Check the network connection.");
  const std::string body(reply->body_text());
  if (reply->head.status < 200 || reply->head.status > 299) {
    return Outcome::failed(map_chatgpt_error(reply->head.status, body, host.unix_seconds()).message);
  }
  // A 2xx body that is not JSON does not fail the test: an empty value goes to the count instead.
  auto parsed = json::parse(body);
  const json::Value list = parsed ? std::move(*parsed) : json::Value();
  // The cursor carries the position in `list`, so the list has to stay alive and unchanged until
  // the counting loop ends.
  SlugCursor cursor = chatgpt_model_list(list);
  std::size_t count = 0;
  while (listed_model_slug(cursor)) ++count;
  const std::string who = profile.email.empty() ? "your ChatGPT account" : profile.email;
  return Outcome::connected("Signed in as " + who + " \u00b7 " + std::to_string(count) +
                            " models available with this plan.");
}

core::runtime::Task<ConnectionOutcome> test_chatgpt_connection(
    const ConnectionTestContext& context) {
  // The context is held by reference here and in the coroutine itself, so the caller has to keep
  // it alive until the task has finished.
  auto running = test_on_blocking_pool(
      [&context] { return list_chatgpt_models(context.host, context.endpoints, context.stop); });
  co_return co_await running;
}

}  // namespace

// `constinit` has the descriptor ready before any dynamic initialiser runs, so other static
// objects may read it in any order. It also means that each field must stay a constant expression.
constinit const ProviderDescriptor kChatGptProvider{
    .kind = ProviderKind::chatgpt,
    .key_setting = "CHATGPT_AUTH",
    .provider_label = "ChatGPT",
    .destination = "OpenAI, under your ChatGPT account",
    .source_label = "your ChatGPT plan",
    .setup_hint = kChatGptSetupHint,
    .missing_key_text = {},  // the test reads the stored sign-in itself
    .capabilities = {},
    .catalogue =
        {
            .model_id = chatgpt_model_id,
            .own_model = chatgpt_own_model,
            .model_setting = "CHATGPT_MODEL",
            .fallback_model = kOpenAiFallbackModel,
            .key_owner_of = std::nullopt,
        },
    .address =
        {
            .default_api = "https://chatgpt.com/backend-api/codex",
            .default_key_page = {},
            .override_setting = {},
            .as_set = false,
        },
    .open_client = open_chatgpt_client,
    .test_connection = test_chatgpt_connection,
};

}  // namespace lumivane::core::ai
