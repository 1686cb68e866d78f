/*
 * Builds the connection record for a chat-completions server and the beginnings of requests sent
 * with it. The base URL is cleaned once, at construction, so that the request builder can join it
 * to a path with exactly one slash. The key is stored as given and trimmed only when its header is
 * built.
 */
#include "core/ai/chat_completions/connection.h"

#include "core/net/clients.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

ChatCompletionsClient new_chat_completions_client(core::net::HttpClient http_client,
                                                  std::string_view base_url,
                                                  std::optional<std::string_view> api_key) {
  // White space goes first, so that a slash followed by a blank is still found at the end.
  ChatCompletionsClient client{
      std::string(core::net::strip_trailing_slashes(text::trim_white_space(base_url))),
      std::nullopt, std::move(http_client), false};
  if (api_key && !text::trim_white_space(*api_key).empty()) client.api_key = std::string(*api_key);
  return client;
}

std::expected<core::net::Request, std::string> build_chat_completions_request(
    const ChatCompletionsClient& client, std::string method, std::string_view path) {
  core::net::Request request;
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

}  // namespace lumivane::core::ai
