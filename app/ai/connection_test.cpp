#include "app/ai/connection_test.h"

#include <algorithm>
#include <utility>

#include "app/ai/account_access.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/credits_commands.h"
#include "app/base/app_state.h"
#include "app/settings/settings.h"
#include "core/ai/chatgpt/backend_request.h"
#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/credits/credits_account.h"
#include "core/ai/provider_request.h"
#include "core/ai/setup/connection_checks.h"
#include "core/ai/transport/body_text.h"
#include "core/ai/transport/stoppable_request.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::app {

namespace ai = core::ai;
using ::lumivane::ai::ModelProvider;

namespace {

constexpr std::chrono::seconds kChatGptListLimit{15};

struct Outcome {
  bool ok = false;
  std::string message;
};

Outcome failed(std::string message) {
  return {false, std::move(message)};
}
Outcome connected(std::string message) {
  return {true, std::move(message)};
}

std::string with_model(std::string_view label, const std::string& model, bool listed) {
  if (listed) return "Connected to " + std::string(label) + " \u00b7 " + model + " is available.";
  return "Connected to " + std::string(label) + ".";
}

json::Value parsed_or_null(std::string_view body) {
  auto value = json::parse(body);
  return value ? std::move(*value) : json::Value();
}

// The openai and openrouter paths: one GET with the bearer key.
Outcome test_bearer_source(AppState& state, std::string_view label, const std::string& url,
                           std::string_view key, const std::string& model) {
  // A key a header cannot carry (a pasted line break, say) is the key's fault, not the
  // network's.
  const auto header = ai::api_key_header_value("Bearer " + std::string(key));
  if (!header) return failed(header.error());
  const auto reply = fetch_for_connection_test(url, {{"Authorization", *header}},
                                               state.ai_setup.connection_test_limit);
  if (!reply) return failed(reply.error());
  if (reply->status == 200) {
    if (model.empty()) return connected(with_model(label, model, false));
    const auto ids = ai::collect_listed_model_ids(parsed_or_null(reply->body));
    return connected(
        with_model(label, model, std::find(ids.begin(), ids.end(), model) != ids.end()));
  }
  if (reply->status == 401 || reply->status == 403) {
    return failed(std::string(label) + " did not accept this key. Check it and save it again.");
  }
  return failed(std::string(label) + " answered HTTP " + std::to_string(reply->status) +
                ". Try again later.");
}

std::string openai_model_to_test(const ai::AiSettings& settings, const ai::Catalogue& catalogue) {
  const ai::Model& in_use = *ai::current_catalogue_model(settings, catalogue).model;
  if (auto id = ai::model_id_for_provider(in_use, ai::AiSource::openai)) return std::string(*id);
  for (const ai::Model& model : catalogue.models) {
    if (model.provider == ModelProvider::openai && !model.legacy) {
      return std::string(ai::model_id_for_provider(model, ai::AiSource::openai).value_or(""));
    }
  }
  return {};
}

// The anthropic and gemini paths: the model list through the provider transport.
runtime::Task<Outcome> test_listing_source(std::expected<net::Request, std::string> request,
                                           std::string label, std::string model,
                                           bool strip_models_prefix) {
  if (!request) co_return failed(std::move(request.error()));
  auto http = net::try_http_client_for(net::NetPurpose::CloudAi);
  if (!http) co_return failed(std::move(http.error()));
  auto sending =
      ai::send_and_read_json(std::move(*http), std::move(*request), runtime::make_stop_flag());
  auto body = co_await sending;
  if (!body)
    co_return failed(body.error().kind == core::FailureKind::stopped ? "Cancelled."
                                                                     : body.error().message);
  bool listed = false;
  for (std::string id : ai::collect_listed_model_ids(*body)) {
    if (strip_models_prefix && id.starts_with("models/")) id.erase(0, 7);
    listed = listed || (!model.empty() && id == model);
  }
  co_return connected(with_model(label, model, listed));
}

Outcome test_chatgpt(AppState& state, const ai::ProviderEndpoints& endpoints) {
  const auto tokens = load_chatgpt_tokens(state);
  if (!tokens) return failed("Sign in with OpenAI first.");
  const auto profile = ai::read_chatgpt_profile(*tokens);
  auto session = chatgpt_auth_session(state, *tokens);
  if (!session) return failed(std::move(session.error()));
  auto client = net::http_client_builder_for(net::NetPurpose::CloudAi)
                    .total_timeout(kChatGptListLimit)
                    .build();
  if (!client) return failed(std::move(client.error()));
  const std::string url = std::string(net::strip_trailing_slashes(endpoints.chatgpt)) +
                          "/models?client_version=" + std::string(ai::kChatGptClientVersion);
  if (auto checked = net::check_request_url(net::NetPurpose::CloudAi, url); !checked) {
    return failed(net::describe_network_error(checked.error()));
  }
  auto fresh = (*session)->ensure_fresh_tokens();
  if (!fresh) return failed(std::move(fresh.error().message));
  net::Request request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + fresh->access_token},
                     {"chatgpt-account-id", fresh->account_id},
                     {"originator", std::string(ai::kChatGptOriginator)}};
  auto reply = client->fetch(request);
  if (!reply) return failed("Could not reach OpenAI. Check the network connection.");
  const std::string body(reply->body_text());
  if (reply->head.status < 200 || reply->head.status > 299) {
    return failed(ai::map_chatgpt_error(reply->head.status, body,
                                        state.accounts.endpoints.clock->unix_seconds())
                      .message);
  }
  const json::Value list = parsed_or_null(body);
  ai::SlugCursor cursor = ai::chatgpt_model_list(list);
  std::size_t count = 0;
  while (ai::listed_model_slug(cursor)) ++count;
  const std::string who = profile.email.empty() ? "your ChatGPT account" : profile.email;
  return connected("Signed in as " + who + " \u00b7 " + std::to_string(count) +
                   " models available with this plan.");
}

Outcome test_credits(AppState& state, const EffectiveSettings& settings, std::string_view key) {
  auto account = read_credits_account(state, settings, key);
  if (account) return connected(ai::credits_status_line(*account));
  if (account.error().rejected) return failed(std::string(ai::kCreditsDisconnected));
  return failed(account.error().text);
}

runtime::Task<Outcome> test_source(AppHandle& app, std::string provider) {
  AppState& state = *app.state();
  const auto source = ::lumivane::ai::parse_provider_id(provider);
  if (!source) co_return failed("Unknown provider.");
  auto collecting = runtime::run_blocking([&state] { return collect_effective_settings(state); });
  auto collected = co_await collecting;
  if (!collected) co_return failed(std::move(collected.error()));
  const EffectiveSettings settings = std::move(*collected);
  const ai::ProviderEndpoints endpoints = state.ai_setup.endpoints;
  const ai::Catalogue& catalogue = ::lumivane::ai::load_cloud_catalogue();
  const auto key = [&](std::string_view name) { return ai::non_empty_setting(settings, name); };
  // The blocking paths run on the blocking pool.
  const auto blocking = [](auto work) -> runtime::Task<Outcome> {
    auto running = runtime::run_blocking(std::move(work));
    auto outcome = co_await running;
    if (!outcome) co_return failed(std::move(outcome.error()));
    co_return std::move(*outcome);
  };

  switch (*source) {
    case ai::AiSource::openai: {
      const auto k = key("OPENAI_API_KEY");
      if (!k) co_return failed("Paste an OpenAI API key first.");
      const std::string model = openai_model_to_test(settings, catalogue);
      auto running = blocking([&state, &endpoints, k, model] {
        return test_bearer_source(
            state, "OpenAI", std::string(net::strip_trailing_slashes(endpoints.openai)) + "/models",
            *k, model);
      });
      co_return co_await running;
    }
    case ai::AiSource::openrouter: {
      const auto k = key("OPENROUTER_API_KEY");
      if (!k) co_return failed("Paste an OpenRouter API key first.");
      auto running = blocking([&state, &endpoints, k] {
        return test_bearer_source(
            state, "OpenRouter",
            std::string(net::strip_trailing_slashes(endpoints.openrouter)) + "/key", *k, "");
      });
      co_return co_await running;
    }
    case ai::AiSource::anthropic: {
      const auto k = key("ANTHROPIC_API_KEY");
      if (!k) co_return failed("Paste an Anthropic API key first.");
      const std::string model = ai::model_id_to_test(settings, catalogue, ModelProvider::anthropic,
                                                     ai::AiSource::anthropic);
      auto http = net::try_http_client_for(net::NetPurpose::CloudAi);
      if (!http) co_return failed(std::move(http.error()));
      const ai::AnthropicClient record =
          ai::new_anthropic_client(std::move(*http), endpoints.anthropic,
                                   {ai::AnthropicAuth::Kind::ApiKey, std::string(*k)});
      auto request = ai::build_provider_request(record, "GET", "models");
      if (request) request->url += "?limit=1000";
      auto listing = test_listing_source(std::move(request), "Anthropic", model, false);
      co_return co_await listing;
    }
    case ai::AiSource::gemini: {
      const auto k = key("GEMINI_API_KEY");
      if (!k) co_return failed("Paste a Google Gemini API key first.");
      const std::string model =
          ai::model_id_to_test(settings, catalogue, ModelProvider::google, ai::AiSource::gemini);
      auto http = net::try_http_client_for(net::NetPurpose::CloudAi);
      if (!http) co_return failed(std::move(http.error()));
      const ai::ChatCompletionsClient record =
          ai::new_chat_completions_client(std::move(*http), endpoints.gemini, std::string_view(*k));
      auto listing =
          test_listing_source(ai::build_chat_completions_request(record, "GET", "models"),
                              "Google Gemini", model, true);
      co_return co_await listing;
    }
    case ai::AiSource::chatgpt: {
      auto running = blocking([&state, &endpoints] { return test_chatgpt(state, endpoints); });
      co_return co_await running;
    }
    case ai::AiSource::halvorix: {
      const auto k = key("HALVORIX_API_KEY");
      if (!k) co_return failed("Connect this computer to Lumivane Credits first.");
      auto running = blocking([&state, &settings, k] { return test_credits(state, settings, *k); });
      co_return co_await running;
    }
  }
  co_return failed("Unknown provider.");
}

}  // namespace

std::expected<FetchedReply, std::string> fetch_for_connection_test(
    std::string_view url, const std::vector<net::Header>& headers,
    std::chrono::milliseconds limit) {
  const auto checked = net::check_request_url(net::NetPurpose::CloudAi, url);
  if (!checked) return std::unexpected(net::describe_network_error(checked.error()));
  auto client = net::http_client_builder_for(net::NetPurpose::CloudAi).total_timeout(limit).build();
  if (!client) return std::unexpected(std::move(client.error()));
  net::Request request;
  request.url = std::string(url);
  request.headers = headers;
  auto reply = client->fetch(request);
  if (!reply) {
    if (reply.error().failure.kind == core::FailureKind::blocked) {
      return std::unexpected(std::string("Local mode is on: cloud AI is off."));
    }
    return std::unexpected("Could not reach " + checked->host +
                           ". Check the address and the network connection.");
  }
  const std::string* type = reply->head.header("Content-Type");
  return FetchedReply{static_cast<std::uint16_t>(reply->head.status),
                      ai::decode_body_text(reply->body, type ? *type : "")};
}

runtime::Task<ConnectionTestResult> run_connection_test(AppHandle& app, std::string provider) {
  const auto start = std::chrono::steady_clock::now();
  auto testing = test_source(app, std::move(provider));
  Outcome outcome = co_await testing;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto millis = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  co_return ConnectionTestResult{outcome.ok, std::move(outcome.message),
                                 static_cast<std::uint64_t>(millis)};
}

runtime::Task<std::expected<ConnectionTestResult, std::string>> ai_test_connection(
    AppHandle& app, std::string provider) {
  auto testing = run_connection_test(app, std::move(provider));
  ConnectionTestResult result = co_await testing;
  co_return result;
}

}  // namespace lumivane::app
