#pragma once

// The connection records of the chat-completions and Anthropic clients, and how each
// starts its requests: the address, the key header and, for Anthropic, the API version.
// Keys go only into headers; no request is ever logged or traced, so they stay out of
// every diagnostic.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/client.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

inline constexpr std::string_view kBadKeyText =
    "The API key contains characters that are not allowed. Paste it again in Settings.";

// `value` as a header value, or `kBadKeyText` when it holds a byte below 32 other than
// tab, or the byte 127. Nothing is trimmed.
std::expected<std::string, std::string> api_key_header_value(std::string_view value);

// A chat-completions connection: Google Gemini's OpenAI-compatible endpoint (with
// `gemini_dialect`) or the model server on this computer.
struct ChatCompletionsClient {
  std::string base_url;                // trimmed, without trailing "/"
  std::optional<std::string> api_key;  // as given; none when blank
  net::HttpClient http_client;
  bool gemini_dialect = false;
};

ChatCompletionsClient new_chat_completions_client(net::HttpClient http_client,
                                                  std::string_view base_url,
                                                  std::optional<std::string_view> api_key);

// A request to base URL + "/" + `path`, with `Authorization` "Bearer " and the trimmed
// key when the client has one; `kBadKeyText` when that value cannot be a header.
std::expected<net::Request, std::string> build_chat_completions_request(
    const ChatCompletionsClient& client, std::string method, std::string_view path);

// Sets `body`, as compact JSON text, as the request's body, with its Content-Type.
void attach_json_body(net::Request& request, const json::Value& body);

// How the Anthropic key is sent: `x-api-key` (what every factory uses) or a bearer key.
struct AnthropicAuth {
  enum class Kind : std::uint8_t { ApiKey, Bearer };
  Kind kind = Kind::ApiKey;
  std::string key;
};

inline constexpr std::string_view kDefaultAnthropicBaseUrl = "https://api.anthropic.com/v1";

struct AnthropicClient {
  AnthropicAuth auth;
  std::string base_url;  // trimmed, the default when blank, without trailing "/"
  net::HttpClient http_client;
};

AnthropicClient new_anthropic_client(net::HttpClient http_client, std::string_view base_url,
                                     AnthropicAuth auth);

// A request to base URL + "/" + `path` with `anthropic-version` "2023-06-01" and then
// the key header (the key trimmed); `kBadKeyText` for a key a header cannot carry.
std::expected<net::Request, std::string> build_provider_request(const AnthropicClient& client,
                                                                std::string method,
                                                                std::string_view path);

}  // namespace lumivane::core::ai
