/*
 * Works out where the gateway and its sign-in page are, what this computer calls itself there, and
 * which addresses may carry a key. Addresses are trimmed of white space and trailing slashes
 * before a path is added, so a path beginning with "/" never follows a second one. Requests that
 * carry a secret get their address from the checking function, which applies the network policy
 * and then the https rule, and reports a refusal as a sentence for the user.
 */
#include "core/ai/credits/credits_gateway.h"

#include <unistd.h>

#include <climits>

#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/text/form_query.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

namespace {

constexpr std::string_view kGatewayPath = "/api/ai/v1";

std::string without_trailing_slashes(std::string_view text) {
  return std::string(core::net::strip_trailing_slashes(text::trim_white_space(text)));
}

// 0 marks a scheme that has no web origin, which the site root relies on.
std::uint32_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

}  // namespace

std::string credits_gateway_url(std::string_view configured) {
  const std::string trimmed = without_trailing_slashes(configured);
  // A setting of white space alone counts as unset and gives the default.
  if (!text::trim_white_space(configured).empty()) return trimmed;
  return without_trailing_slashes(kDefaultCreditsGatewayUrl);
}

std::string credits_site_root(std::string_view gateway) {
  const std::string base = without_trailing_slashes(gateway);
  // With the usual path at the end, the rest is kept as written, including any path before it, and
  // is not parsed.
  if (base.ends_with(kGatewayPath)) return base.substr(0, base.size() - kGatewayPath.size());
  const auto url = core::net::parse_url(base);
  if (!url) return std::string(kDefaultCreditsSite);
  // "null" is how a browser writes the origin of an address whose scheme has none.
  if (default_port(url->scheme) == 0) return "null";
  // The origin as a browser writes it: the host in lower case, an international one in
  // its ASCII form.
  const auto host = core::net::web_host(*url);
  if (!host) return std::string(kDefaultCreditsSite);
  std::string origin = url->scheme + "://" + *host;
  // The scheme's own port is left out, as a browser does: 443 disappears under https, while 8443
  // stays.
  if (url->port && *url->port != default_port(url->scheme)) {
    origin += ":" + std::to_string(*url->port);
  }
  return origin;
}

// The challenge is the S256 hash of the code verifier, not the verifier itself, which is sent only
// later with the code. Form encoding keeps characters such as "&" in a device name from breaking
// the query.
std::string credits_sign_in_url(std::string_view gateway, std::string_view redirect_uri,
                                std::string_view code_challenge, std::string_view state,
                                std::string_view device_name, bool subscribe) {
  text::QueryPairs query{{"client_id", std::string(kCreditsClientId)},
                         {"redirect_uri", std::string(redirect_uri)},
                         {"state", std::string(state)},
                         {"code_challenge", std::string(code_challenge)},
                         {"code_challenge_method", "S256"},
                         {"device_name", std::string(device_name)}};
  if (subscribe) query.emplace_back("intent", "subscribe");
  return credits_site_root(gateway) + "/connect?" + text::form_encode(query);
}

std::string credits_device_name_from(std::string_view host_name) {
  const std::string_view name = text::trim_white_space(host_name);
  const std::string raw =
      !name.empty() && name != "localhost" ? std::string(name) + " (Linux)" : "Lumivane on Linux";
  const std::string clean = text::clean_utf8(raw);
  std::string kept;
  std::size_t characters = 0;
  std::size_t pos = 0;
  // Decoding moves `pos`, so skipping a control character still makes progress. The limit counts
  // code points and not bytes, and it covers the suffix too: a name of 78 characters keeps only "
  // (" of " (Linux)".
  while (pos < clean.size() && characters < 80) {
    const std::optional<char32_t> c = text::decode_utf8(clean, pos);
    if (!c) break;
    if (*c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) continue;
    text::append_utf8(kept, *c);
    ++characters;
  }
  return kept;
}

std::string credits_device_name() {
  // The zeroed buffer has one byte more than the call may fill, so the name stays terminated even
  // if it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return credits_device_name_from("");
  return credits_device_name_from(name);
}

std::expected<core::net::Url, std::string> gateway_request_url(std::string_view gateway,
                                                               std::string_view path) {
  auto url = core::net::check_request_url(core::net::NetPurpose::CloudAi,
                                          without_trailing_slashes(gateway) + std::string(path));
  if (!url) return std::unexpected(core::net::describe_network_error(url.error()));
  // Plain http is accepted only for a loopback address, where the key does not leave the computer.
  if (url->scheme != "https" && !(url->scheme == "http" && core::net::is_loopback(*url))) {
    return std::unexpected(
        std::string("The Lumivane Credits address must start with https:// unless it is on this "
                    "computer. Check HALVORIX_AI_URL in Settings \u203a AI."));
  }
  return std::move(*url);
}

std::string credits_transport_error(const core::net::TransferError& error) {
  // A request blocked by policy gets the policy's own text, since checking the network connection
  // would not help.
  if (error.failure.kind == core::FailureKind::blocked) {
    return core::net::Blocked{core::net::NetPurpose::CloudAi}.text();
  }
  return "Could not reach " + std::string(kCreditsHost) + ". Check the network connection.";
}

}  // namespace lumivane::core::ai
