#pragma once

// The connection record of the Anthropic client and how it starts its requests: the
// address, the API version and the key header.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/ai/provider_request.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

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
  core::net::HttpClient http_client;
};

AnthropicClient new_anthropic_client(core::net::HttpClient http_client, std::string_view base_url,
                                     AnthropicAuth auth);

// A request to base URL + "/" + `path` with `anthropic-version` "2023-06-01" and then
// the key header (the key trimmed); `kBadKeyText` for a key a header cannot carry.
std::expected<core::net::Request, std::string> build_provider_request(const AnthropicClient& client,
                                                                      std::string method,
                                                                      std::string_view path);

}  // namespace lumivane::core::ai
