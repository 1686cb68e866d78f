#pragma once

// One provider route as the rest of the program sees it: its kind, the setting that holds
// its key, the names the page shows, the sentence that says what to set up, what it can
// do, how a client is opened and how its connection is tested. Each provider folder
// exports its descriptor and the provider table (provider_table.h) gathers them, so that
// callers look a route up instead of switching over the routes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai/model_client.h"
#include "core/ai/setup/ai_config.h"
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
};

using OpenedClient = std::expected<ModelClientHandle, std::string>;

// Opens the client of a configuration that has a key (`config.api_key` is set); the
// sentence saying why it cannot be otherwise. May block.
using OpenClient = OpenedClient (*)(const AiConfig& config, ProviderHost& host);

// One inexpensive request with the route's key or sign-in (never a model call); never
// fails, changes no setting.
using TestConnection = runtime::Task<ConnectionOutcome> (*)(const ConnectionTestContext& context);

struct ProviderDescriptor {
  ProviderKind kind;
  // The setting that holds the key (or the sign-in); empty when the route takes none.
  std::string_view key_setting;
  std::string_view provider_label;  // what the page calls it
  std::string_view destination;     // where its requests go, as the page says it
  // The sentence for a configuration of this route that cannot run; empty when it is
  // the key hint of the model in use.
  std::string_view setup_hint;
  // The connection test's sentence when `key_setting` is empty; empty when the test
  // reads its own credentials.
  std::string_view missing_key_text;
  ProviderCapabilities capabilities;
  OpenClient open_client = nullptr;
  TestConnection test_connection = nullptr;  // none: the route has no connection test

  // The route's id ("openai", …, "local").
  std::string_view id() const { return ::lumivane::ai::provider_kind_id(kind); }
};

}  // namespace lumivane::core::ai
