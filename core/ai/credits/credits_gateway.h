#pragma once

// The addresses and texts of the credits gateway, the vendor's own AI source: where it
// is, where its sign-in page is, how this computer names itself there, and the sentence
// for a gateway that cannot be reached.

#include <expected>
#include <string>
#include <string_view>

#include "core/net/client.h"
#include "core/net/url.h"

namespace lumivane::core::ai {

inline constexpr std::string_view kDefaultCreditsGatewayUrl = "https://api.halvorix.ai/api/ai/v1";
inline constexpr std::string_view kDefaultCreditsSite = "https://api.halvorix.ai";
// The host that the gateway's messages name, whatever address is configured.
inline constexpr std::string_view kCreditsHost = "api.halvorix.ai";
inline constexpr std::string_view kCreditsClientId = "wbnwlrzg-ghaeglr";

// The gateway base address: `configured` (the setting HALVORIX_AI_URL) trimmed when not
// empty, else the default; without trailing "/".
std::string credits_gateway_url(std::string_view configured);

// The vendor site's root: the base without a final "/api/ai/v1", else the base's
// origin, else the default site.
std::string credits_site_root(std::string_view gateway);

// The sign-in page address with its query.
std::string credits_sign_in_url(std::string_view gateway, std::string_view redirect_uri,
                                std::string_view code_challenge, std::string_view state,
                                std::string_view device_name, bool subscribe);

// The computer's host name and the platform in parentheses, or "Lumivane on Linux";
// without control characters, at most 80 characters.
std::string credits_device_name();
// The same from a given host name (none when it could not be read).
std::string credits_device_name_from(std::string_view host_name);

// The checked address of `path` on the gateway for a request that carries the key or
// the code: refused in local mode, and refused unless it is https or on this computer,
// so that a key never travels in the clear. Fails with the user's sentence.
std::expected<core::net::Url, std::string> gateway_request_url(std::string_view gateway,
                                                               std::string_view path);

// The sentence for a gateway request that got no answer.
std::string credits_transport_error(const core::net::TransferError& error);

}  // namespace lumivane::core::ai
