#pragma once

// What every provider's requests share: the check that a key can travel as a header
// value, and a JSON body. Keys go only into headers; no request is ever logged or
// traced, so they stay out of every diagnostic. Each provider's own connection record
// lives in its folder.

#include <expected>
#include <string>
#include <string_view>

#include "core/net/client.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

inline constexpr std::string_view kBadKeyText =
    "The API key contains characters that are not allowed. Paste it again in Settings.";

// `value` as a header value, or `kBadKeyText` when it holds a byte below 32 other than
// tab, or the byte 127. Nothing is trimmed. Such a key never leaves: a call fails with it
// as invalid data, not as a key the provider refused.
std::expected<std::string, std::string> api_key_header_value(std::string_view value);

// Sets `body`, as compact JSON text, as the request's body, with its Content-Type.
void attach_json_body(core::net::Request& request, const json::Value& body);

}  // namespace lumivane::core::ai
