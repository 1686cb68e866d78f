/*
 * Turns a connection purpose into a configured HTTP client. The builder function adds the settings
 * of the purpose, `try_http_client_for` builds from it and hands a failure back as text, and
 * `http_client_for` ends the process on that same failure. Redirects of downloads go back to the
 * network policy for a check at each hop. The session id is separate state, kept under its own
 * mutex.
 */
#include "core/net/clients.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/runtime/random_id.h"

namespace lumivane::core::net {

namespace {

constexpr std::size_t kMaxVisitedAddresses = 10;

}  // namespace

HttpClientBuilder http_client_builder_for(NetPurpose purpose) {
  HttpClientBuilder builder(purpose);
  switch (purpose) {
    case NetPurpose::LocalModelServer:
      builder.no_proxy().redirects(RedirectPolicy::none());
      break;
    case NetPurpose::ModelDownload:
      builder.https_only().read_timeout(kDownloadReadTimeout).redirects(download_redirect_policy());
      break;
    default:
      break;
  }
  return builder;
}

HttpClient http_client_for(NetPurpose purpose) {
  auto client = try_http_client_for(purpose);
  if (!client) {
    std::fputs("the HTTP client starts (TLS available)\n", stderr);
    std::abort();
  }
  return std::move(*client);
}

std::expected<HttpClient, std::string> try_http_client_for(NetPurpose purpose) {
  return http_client_builder_for(purpose).build();
}

RedirectPolicy download_redirect_policy(const DownloadHosts& hosts) {
  return RedirectPolicy::checked([hosts](std::span<const std::string> visited,
                                         const std::string& next) -> std::optional<std::string> {
    // The limit is tested before the address: with 9 visited the next one is still checked, with
    // 10 it is refused whatever its host.
    if (visited.size() >= kMaxVisitedAddresses) return "too many redirects";
    if (auto url = check_download_redirect(next, hosts); !url) return url.error().text();
    return std::nullopt;
  });
}

std::expected<HttpClient, std::string> build_download_client() {
  return try_http_client_for(NetPurpose::ModelDownload);
}

std::expected<std::string, std::string> api_session_id() {
  // Made once; a failure is not kept, so a later call may still succeed.
  static std::mutex mutex;
  static std::string id;
  std::lock_guard lock(mutex);
  if (id.empty()) {
    auto bytes = core::runtime::random_16_bytes();
    if (!bytes) return std::unexpected("Could not start the HTTP client: " + bytes.error());
    id = core::runtime::uuid_v4_text(*bytes);
  }
  // The copy is made while the guard still holds the mutex.
  return id;
}

std::string_view strip_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return base_url;
}

}  // namespace lumivane::core::net
