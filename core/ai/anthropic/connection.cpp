/*
 * Normalises the connection settings once, when the record is made, so that each request can join
 * its address by plain concatenation.
 */
#include "core/ai/anthropic/connection.h"

#include "core/net/clients.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

AnthropicClient new_anthropic_client(core::net::HttpClient http_client, std::string_view base_url,
                                     AnthropicAuth auth) {
  std::string_view base = text::trim_white_space(base_url);
  // White space alone counts as blank, because the test comes after the trim.
  if (base.empty()) base = kDefaultAnthropicBaseUrl;
  return AnthropicClient{std::move(auth), std::string(core::net::strip_trailing_slashes(base)),
                         std::move(http_client)};
}

std::expected<core::net::Request, std::string> build_provider_request(const AnthropicClient& client,
                                                                      std::string method,
                                                                      std::string_view path) {
  const std::string key(text::trim_white_space(client.auth.key));
  const bool bearer = client.auth.kind == AnthropicAuth::Kind::Bearer;
  // The "Bearer " prefix is added before the check, so the text checked is the whole header value.
  // A refused value returns here, before any request exists.
  auto value = api_key_header_value(bearer ? "Bearer " + key : key);
  if (!value) return std::unexpected(std::move(value.error()));
  core::net::Request request;
  request.method = std::move(method);
  // The base has no trailing slash, so "/v1/" given at creation and "messages" here join as
  // "/v1/messages".
  request.url = client.base_url + "/" + std::string(path);
  request.headers.push_back({"anthropic-version", "2023-06-01"});
  request.headers.push_back({bearer ? "Authorization" : "x-api-key", std::move(*value)});
  return request;
}

}  // namespace lumivane::core::ai
