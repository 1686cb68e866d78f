#pragma once

// The connection record of the chat-completions client and how it starts its requests:
// the address and the bearer key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/provider_request.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

// A chat-completions connection: Google Gemini's OpenAI-compatible endpoint (with
// `gemini_dialect`) or the model server on this computer.
struct ChatCompletionsClient {
  std::string base_url;                // trimmed, without trailing "/"
  std::optional<std::string> api_key;  // as given; none when blank
  core::net::HttpClient http_client;
  bool gemini_dialect = false;
};

ChatCompletionsClient new_chat_completions_client(core::net::HttpClient http_client,
                                                  std::string_view base_url,
                                                  std::optional<std::string_view> api_key);

// A request to base URL + "/" + `path`, with `Authorization` "Bearer " and the trimmed
// key when the client has one; `kBadKeyText` when that value cannot be a header.
std::expected<core::net::Request, std::string> build_chat_completions_request(
    const ChatCompletionsClient& client, std::string method, std::string_view path);

}  // namespace lumivane::core::ai
