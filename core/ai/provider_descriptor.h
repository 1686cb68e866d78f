#pragma once

// One provider route as the rest of the program sees it: its kind, the setting that holds
// its key, the names the page shows, the sentence that says what to set up, what it can
// do, which catalogue models it runs, where its requests go, how a client is opened and
// how its connection is tested. Each provider folder exports its descriptor and the
// provider table (provider_table.h) gathers them, so that callers look a route up instead
// of switching over the routes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai/model_client.h"
#include "core/ai/setup/ai_config.h"
#include "core/net/client.h"
#include "core/runtime/task.h"

namespace lumivane::core::ai {

class ProviderHost;

// Which decisions service the assistant's navigator uses beside a route.
enum class NavigatorDecisions : std::uint8_t {
  none,             // the navigator is off
  openai,           // OpenAI's decisions service, or the settings' own choice
  openrouter,       // OpenRouter's, or the settings' own choice
  credits_gateway,  // the credits gateway's, with the route's own key
};

// How a route takes the catalogue's models.
struct CatalogueRoute {
  // The id the route is sent for `model` (a view into it); none when it does not offer it.
  std::optional<std::string_view> (*model_id)(const Model& model) = nullptr;
  // Whether `model` is one the route runs as its maker's own, so that choosing the route
  // picks its first such model that is not legacy; none: it runs models through a gateway.
  bool (*own_model)(const Model& model) = nullptr;
  // Without `AI_MODEL`: the setting that names the model in use by the route's own id
  // (empty: none), and the catalogue id of the model otherwise (empty: the route's first
  // own model that is not legacy, else the catalogue's default).
  std::string_view model_setting;
  std::string_view fallback_model;
  // The maker family whose key the route holds: a model of that family that no source
  // with a key offers is sent here, and its hint asks for this route's key.
  std::optional<::lumivane::ai::ModelProvider> key_owner_of;
};

// The id of `model` at its maker's own API when `maker` makes it and it has one there.
inline std::optional<std::string_view> maker_model_id(const Model& model,
                                                      ::lumivane::ai::ModelProvider maker) {
  if (model.provider != maker || !model.directId || model.directId->empty()) return std::nullopt;
  return *model.directId;
}

// Where a route's requests go.
struct RouteAddress {
  // The built-in model API (`ProviderEndpoints::api`) and the page where its keys are made
  // (`ProviderEndpoints::key_page`); empty where it has none.
  std::string_view default_api;
  std::string_view default_key_page;
  // The setting that overrides the model API; empty: none.
  std::string_view override_setting;
  // The address goes to the client as set, which trims it itself.
  bool as_set = false;
};

// What a provider can do, for the callers that decide by it.
struct ProviderCapabilities {
  NavigatorDecisions navigator = NavigatorDecisions::none;
  // Honours `VELTRA_REVIEW_MODEL`: a review model the user names, sent unchanged.
  bool named_review_model = false;
};

// The answer of a connection test: whether it worked, and the sentence saying so.
struct ConnectionOutcome {
  bool ok = false;
  std::string message;

  static ConnectionOutcome connected(std::string message) { return {true, std::move(message)}; }
  static ConnectionOutcome failed(std::string message) { return {false, std::move(message)}; }
};

// What a connection test is given; everything it refers to outlives the test.
struct ConnectionTestContext {
  const AiSettings& settings;  // the effective settings, collected for this test
  const ProviderEndpoints& endpoints;
  const Catalogue& catalogue;
  std::chrono::milliseconds request_limit;  // the whole of one request, where none is fixed
  std::string_view key;  // the key setting's value; empty when the test reads its own
  ProviderHost& host;
  // The stop of the command's job: it ends the test's request, and none starts after it.
  const core::net::ExchangeStop& stop;
};

using OpenedClient = std::expected<ModelClientHandle, std::string>;

// Opens the client of a configuration that has a key (`config.api_key` is set); the
// sentence saying why it cannot be otherwise. May block.
using OpenClient = OpenedClient (*)(const AiConfig& config, ProviderHost& host);

// One inexpensive request with the route's key or sign-in (never a model call); never
// fails, changes no setting.
using TestConnection =
    core::runtime::Task<ConnectionOutcome> (*)(const ConnectionTestContext& context);

struct ProviderDescriptor {
  ProviderKind kind;
  // The setting that holds the key (or the sign-in); empty when the route takes none.
  std::string_view key_setting;
  std::string_view provider_label;  // what the page calls it
  std::string_view destination;     // where its requests go, as the page says it
  std::string_view source_label;    // how the setup names a model's source ("your … key")
  // The sentence for a configuration of this route that cannot run; empty when it is
  // the key hint of the model in use.
  std::string_view setup_hint;
  // The connection test's sentence when `key_setting` is empty; empty when the test
  // reads its own credentials.
  std::string_view missing_key_text;
  ProviderCapabilities capabilities;
  CatalogueRoute catalogue;
  RouteAddress address;
  OpenClient open_client = nullptr;
  TestConnection test_connection = nullptr;  // none: the route has no connection test

  // The route's id ("openai", …, "local").
  std::string_view id() const { return ::lumivane::ai::provider_kind_id(kind); }
};

}  // namespace lumivane::core::ai
