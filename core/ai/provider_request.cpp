#include "core/ai/provider_request.h"

#include "core/net/clients.h"
#include "protocol/json/json.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

std::expected<std::string, std::string> api_key_header_value(std::string_view value) {
  for (const unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return std::unexpected(std::string(kBadKeyText));
  }
  return std::string(value);
}

ChatCompletionsClient new_chat_completions_client(net::HttpClient http_client,
                                                  std::string_view base_url,
                                                  std::optional<std::string_view> api_key) {
  ChatCompletionsClient client{
      std::string(net::strip_trailing_slashes(text::trim_white_space(base_url))), std::nullopt,
      std::move(http_client), false};
  if (api_key && !text::trim_white_space(*api_key).empty()) client.api_key = std::string(*api_key);
  return client;
}

std::expected<net::Request, std::string> build_chat_completions_request(
    const ChatCompletionsClient& client, std::string method, std::string_view path) {
  net::Request request;
  request.method = std::move(method);
  request.url = client.base_url + "/" + std::string(path);
  if (client.api_key) {
    auto value =
        api_key_header_value("Bearer " + std::string(text::trim_white_space(*client.api_key)));
    if (!value) return std::unexpected(std::move(value.error()));
    request.headers.push_back({"Authorization", std::move(*value)});
  }
  return request;
}

void attach_json_body(net::Request& request, const json::Value& body) {
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = net::bytes_of(json::to_json(body));
}

AnthropicClient new_anthropic_client(net::HttpClient http_client, std::string_view base_url,
                                     AnthropicAuth auth) {
  std::string_view base = text::trim_white_space(base_url);
  if (base.empty()) base = kDefaultAnthropicBaseUrl;
  return AnthropicClient{std::move(auth), std::string(net::strip_trailing_slashes(base)),
                         std::move(http_client)};
}

std::expected<net::Request, std::string> build_provider_request(const AnthropicClient& client,
                                                                std::string method,
                                                                std::string_view path) {
  const std::string key(text::trim_white_space(client.auth.key));
  const bool bearer = client.auth.kind == AnthropicAuth::Kind::Bearer;
  auto value = api_key_header_value(bearer ? "Bearer " + key : key);
  if (!value) return std::unexpected(std::move(value.error()));
  net::Request request;
  request.method = std::move(method);
  request.url = client.base_url + "/" + std::string(path);
  request.headers.push_back({"anthropic-version", "2023-06-01"});
  request.headers.push_back({bearer ? "Authorization" : "x-api-key", std::move(*value)});
  return request;
}

}  // namespace lumivane::core::ai
