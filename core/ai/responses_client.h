#pragma once

// The model client for the sources that speak the OpenAI Responses API: OpenAI,
// OpenRouter and the credits gateway. The request goes almost unchanged as the JSON body
// of a POST to the base URL + "/responses"; the reply and the provider's own events come
// back untranslated.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/ai/model_client.h"
#include "core/ai/sse/stream_translator.h"
#include "core/ai/transport/stoppable_request.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

// The vendor's web site, sent as `HTTP-Referer` for the routers' attribution.
inline constexpr std::string_view kAttributionReferer = "https://halvorix.ai";

// Set up by the factory before it is shared, then read-only.
class ResponsesClient final : public ModelClient {
 public:
  ResponsesClient(std::string_view base_url, std::string api_key,
                  core::net::HttpClient http_client);

  core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody request, core::runtime::StopFlag stop) const override;
  core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody request, core::runtime::StopFlag stop) const override;

  std::string base_url;  // without trailing "/"
  std::string api_key;   // sent unchanged
  core::net::HttpClient http_client;
  ProviderErrorMapper map_error;    // `map_provider_error` unless replaced
  bool require_parameters = false;  // OpenRouter and the credits gateway
};

// With the cloud AI HTTP client; "Could not start the HTTP client: " and the cause when
// that cannot be made.
std::expected<std::shared_ptr<ResponsesClient>, std::string> new_responses_client(
    std::string_view base_url, std::string api_key);

// With `require_parameters`, a request for a JSON-schema answer that has no `provider`
// gains `provider` {`require_parameters`: true} as its last member; every other request
// goes unchanged.
ResponsesBody require_parameters_for_schema(const ResponsesClient& client, ResponsesBody request);

// The sending step of both operations: the network policy (local mode refuses cloud AI
// whatever the address), the headers, the race against `stop`, and `map_error` for a
// status outside 200 to 299.
core::runtime::Task<ModelResult<ProviderResponse>> send_responses_request(
    const ResponsesClient& client, ResponsesBody request, core::runtime::StopFlag stop);

// The translator of the Responses stream: every event as received. A stream that ends
// before its "response.completed" or "response.incomplete" event ends with a failure,
// and so does an "error" or "response.failed" event, after the event itself.
std::unique_ptr<StreamTranslator> responses_passthrough();

}  // namespace lumivane::core::ai
