/*
 * Runs a connection test from key check to user-facing outcome. `test_provider_connection` finds
 * the source's descriptor, takes the key from the settings and hands both to the route's own test
 * in a context. The helpers below do the network part: a synchronous GET with a bearer key, which
 * holds its thread until the reply comes, or a coroutine that sends a prepared request through the
 * provider transport. Both turn failures into sentences for the user, and both count a readable
 * model list without the wanted model as connected.
 */
#include "core/ai/setup/connection_test.h"

#include <algorithm>

#include "core/ai/provider_request.h"
#include "core/ai/provider_table.h"
#include "core/ai/setup/connection_checks.h"
#include "core/ai/transport/body_text.h"
#include "core/ai/transport/stoppable_request.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

// A body that is not JSON becomes a null value, which lists no ids, so a 200 with such a body
// still counts as connected, without naming the model.
json::Value parsed_or_null(std::string_view body) {
  auto value = json::parse(body);
  return value ? std::move(*value) : json::Value();
}

}  // namespace

core::runtime::Task<ConnectionOutcome> test_provider_connection(
    AiSource source, const AiSettings& settings, ProviderEndpoints endpoints,
    std::chrono::milliseconds request_limit, ProviderHost& host,
    const core::net::ExchangeStop& stop) {
  const ProviderDescriptor& route = provider_descriptor(source);
  std::string_view key;
  // An empty `missing_key_text` marks a route that needs no key at this point; its test then gets
  // an empty `key`.
  if (!route.missing_key_text.empty()) {
    const auto stored = non_empty_setting(settings, route.key_setting);
    if (!stored) co_return ConnectionOutcome::failed(std::string(route.missing_key_text));
    // This is a view into `settings`, one reason why the settings must outlive the task.
    key = *stored;
  }
  const ConnectionTestContext context{
      settings, endpoints, ::lumivane::ai::load_cloud_catalogue(), request_limit, key, host, stop};
  // Awaiting here keeps this frame, and with it `context` and `endpoints`, alive until the route's
  // test has ended.
  auto testing = route.test_connection(context);
  co_return co_await testing;
}

std::expected<FetchedReply, std::string> fetch_for_connection_test(
    std::string_view url, const std::vector<core::net::Header>& headers,
    std::chrono::milliseconds limit, const core::net::ExchangeStop& stop) {
  // The policy check comes before a client is built, and its result supplies the host name for the
  // message on an unreachable address.
  const auto checked = core::net::check_request_url(core::net::NetPurpose::CloudAi, url);
  if (!checked) return std::unexpected(core::net::describe_network_error(checked.error()));
  auto client = core::net::http_client_builder_for(core::net::NetPurpose::CloudAi)
                    .total_timeout(limit)
                    .build();
  if (!client) return std::unexpected(std::move(client.error()));
  core::net::Request request;
  request.url = std::string(url);
  request.headers = headers;
  auto reply = client->fetch(request, stop);
  if (!reply) {
    // A stop and a local-mode block are told apart from real network trouble, so the user is not
    // sent to check a connection that is not at fault.
    if (reply.error().failure.kind == core::FailureKind::stopped) {
      return std::unexpected(std::string("Cancelled."));
    }
    if (reply.error().failure.kind == core::FailureKind::blocked) {
      return std::unexpected(std::string("Local mode is on: cloud AI is off."));
    }
    return std::unexpected("Could not reach " + checked->host +
                           ". Check the address and the network connection.");
  }
  const std::string* type = reply->head.header("Content-Type");
  return FetchedReply{static_cast<std::uint16_t>(reply->head.status),
                      decode_body_text(reply->body, type ? *type : "")};
}

std::string connected_text(std::string_view label, const std::string& model, bool listed) {
  if (listed) return "Connected to " + std::string(label) + " \u00b7 " + model + " is available.";
  return "Connected to " + std::string(label) + ".";
}

ConnectionOutcome test_bearer_source(std::string_view label, const std::string& url,
                                     std::string_view key, const std::string& model,
                                     std::chrono::milliseconds limit,
                                     const core::net::ExchangeStop& stop) {
  // A key a header cannot carry (a pasted line break, say) is the key's fault, not the
  // network's.
  const auto header = api_key_header_value("Bearer " + std::string(key));
  if (!header) return ConnectionOutcome::failed(header.error());
  const auto reply = fetch_for_connection_test(url, {{"Authorization", *header}}, limit, stop);
  if (!reply) return ConnectionOutcome::failed(reply.error());
  if (reply->status == 200) {
    // With no model to look for, the status alone decides and the body is not parsed.
    if (model.empty()) return ConnectionOutcome::connected(connected_text(label, model, false));
    const auto ids = collect_listed_model_ids(parsed_or_null(reply->body));
    return ConnectionOutcome::connected(
        connected_text(label, model, std::find(ids.begin(), ids.end(), model) != ids.end()));
  }
  // Only these two statuses blame the key; another one, such as 500, is reported by number with
  // advice to try later.
  if (reply->status == 401 || reply->status == 403) {
    return ConnectionOutcome::failed(std::string(label) +
                                     " did not accept this key. Check it and save it again.");
  }
  return ConnectionOutcome::failed(std::string(label) + " answered HTTP " +
                                   std::to_string(reply->status) + ". Try again later.");
}

core::runtime::Task<ConnectionOutcome> test_listing_source(
    std::expected<core::net::Request, std::string> request, std::string label, std::string model,
    bool strip_models_prefix, const core::net::ExchangeStop& stop) {
  // The caller may pass on a failure from building the request; it becomes the outcome before any
  // client is made.
  if (!request) co_return ConnectionOutcome::failed(std::move(request.error()));
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) co_return ConnectionOutcome::failed(std::move(http.error()));
  // The transport looks at a flag; the command's stop sets it.
  const core::runtime::StopFlag flag = core::runtime::make_stop_flag();
  // The callback holds its own copy of the flag handle and stays registered across the await
  // below, so a stop during the transfer reaches the transport. If the stop came earlier, the
  // callback runs at once in this constructor, and the next line returns before anything is sent.
  const std::stop_callback stopping(stop.token(), [flag] { flag->store(true); });
  if (stop.requested()) co_return ConnectionOutcome::failed("Cancelled.");
  auto sending = send_and_read_json(std::move(*http), std::move(*request), flag);
  auto body = co_await sending;
  if (!body) {
    co_return ConnectionOutcome::failed(body.error().kind == core::FailureKind::stopped ? "Cancelled."
                                                                  : body.error().message);
  }
  bool listed = false;
  for (std::string id : collect_listed_model_ids(*body)) {
    // The prefix is 7 characters long: "models/abc" becomes "abc" and then matches a `model` of
    // "abc".
    if (strip_models_prefix && id.starts_with("models/")) id.erase(0, 7);
    // An empty `model` never counts as listed, even if the list holds an empty id.
    listed = listed || (!model.empty() && id == model);
  }
  co_return ConnectionOutcome::connected(connected_text(label, model, listed));
}

}  // namespace lumivane::core::ai
