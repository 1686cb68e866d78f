#include "core/net/clients.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace lumivane::net {

namespace {

constexpr std::size_t kMaxVisitedAddresses = 10;

// Random bytes from the kernel; none when it cannot give them (never a weaker source).
std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::generic_category().message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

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
    auto bytes = random_16_bytes();
    if (!bytes) return std::unexpected("Could not start the HTTP client: " + bytes.error());
    id = uuid_v4_text(*bytes);
  }
  return id;
}

std::string_view strip_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return base_url;
}

}  // namespace lumivane::net
