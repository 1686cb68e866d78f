#pragma once

// The program's HTTP clients, one kind per purpose. Every client has the common
// settings of `HttpClientBuilder` (user agent, 20-second connect time-out, the purpose's
// total time limit, proxies from the environment, the policy on every connection); on top:
// - `LocalModelServer`: no proxy at all, and no redirect followed;
// - `ModelDownload`: https only, a 60-second read time-out, and the download redirect
//   policy (every next address checked by the download rules, at most 10 addresses).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/client.h"
#include "core/net/policy.h"

namespace lumivane::core::net {

// The builder with the common and per-purpose settings, for callers that add options.
HttpClientBuilder http_client_builder_for(NetPurpose purpose);

// The built client. Building fails only without a working TLS layer, which is a broken
// installation: the program then stops with "the HTTP client starts (TLS available)".
HttpClient http_client_for(NetPurpose purpose);

// As `http_client_for`, but answers "Could not start the HTTP client: " and the client
// library's text instead of stopping.
std::expected<HttpClient, std::string> try_http_client_for(NetPurpose purpose);

// How long a download may wait for its next bytes before it ends.
inline constexpr std::chrono::seconds kDownloadReadTimeout{60};

// The download redirect policy over `hosts`: a redirect is refused with "too many
// redirects" once 10 addresses were visited, and otherwise with the display text of
// `check_download_redirect` when the next address breaks the download rules. The lists
// that `hosts` views must outlive every client built with the policy.
RedirectPolicy download_redirect_policy(const DownloadHosts& hosts = builtin_download_hosts());

// The download client (the `ModelDownload` client), or the "Could not start the HTTP
// client: " text.
std::expected<HttpClient, std::string> build_download_client();

// The one random session id of this process (a version-4 UUID in its 36-character
// hyphenated form), made on first use; or the "Could not start the HTTP client: " text
// when no random bytes are to be had.
std::expected<std::string, std::string> api_session_id();

// One cloud API connection as the provider clients hold it. `Credentials` is the
// provider layer's own type, shared with the caller.
template <class Credentials>
struct ApiClientRecord {
  std::string base_url;  // without trailing "/"
  std::string session_id;
  HttpClient client;  // of purpose `CloudAi`
  std::shared_ptr<Credentials> credentials;
};

// The base URL without its trailing "/" characters.
std::string_view strip_trailing_slashes(std::string_view base_url);

template <class Credentials>
std::expected<ApiClientRecord<Credentials>, std::string> new_cloud_api_client(
    std::string_view base_url, std::shared_ptr<Credentials> credentials) {
  auto client = try_http_client_for(NetPurpose::CloudAi);
  if (!client) return std::unexpected(std::move(client.error()));
  auto session = api_session_id();
  if (!session) return std::unexpected(std::move(session.error()));
  return ApiClientRecord<Credentials>{std::string(strip_trailing_slashes(base_url)),
                                      std::move(*session), std::move(*client),
                                      std::move(credentials)};
}

}  // namespace lumivane::core::net
