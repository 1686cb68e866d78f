#pragma once

// The two network steps of an update: asking the channel's feed what it offers, and
// fetching and verifying the package it names. Both go only over HTTPS, redirects
// included, with the client the caller gives (of purpose `UpdateChecks`).
//
// The feed is a JSON document: `version` (a semantic version), optional `notes` and
// `pub_date` (not used), and the download `url` and minisign `signature` (the text of the
// signature file) of each platform: in the object `platforms`, under this build's
// platform key or its fallback, or directly at the top level.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/net/client.h"
#include "core/update/minisign.h"

namespace lumivane::core::update {

// The platform keys of this build in the feed: the platform, and the platform with the
// kind of package (an executable that replaces the running one in its folder).
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kPlatformFallbackKey = "linux-x86_64-portable";

// The longest package accepted: it is held in memory until it is installed.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

// A newer release, as the feed offers it.
struct Release {
  std::string version;
  std::string url;
  std::string signature;
};

// The feed offers nothing to install, and why.
struct NoUpdate {
  enum class Why : std::uint8_t {
    no_content,            // the feed answered 204
    not_newer,             // its version is not newer than the running one
    nothing_published,     // it answered another status than success
    nothing_for_platform,  // its document has no entry for this platform
  };
  Why why = Why::no_content;
};

using FeedAnswer = std::variant<NoUpdate, Release>;

// Reads a feed document against the running version. Fails with a sentence when the
// document cannot be read, its version is not a semantic version, or a newer release
// lacks its `url` or `signature`.
std::expected<FeedAnswer, std::string> read_feed_document(std::string_view text,
                                                          std::string_view running_version);

// GET of the feed (no header added); any status but success, and 204, are no update.
// Fails with a sentence when the address is not an https URL or the transfer fails.
std::expected<FeedAnswer, std::string> check_feed(const core::net::HttpClient& client,
                                                  const std::string& feed_url,
                                                  std::string_view running_version,
                                                  std::stop_token stop);

// Told of every piece of the package as it arrives: the bytes received so far and the
// length the server announced (0 when it announced none).
using ChunkCallback = std::function<void(std::uint64_t received, std::uint64_t length)>;

// GET of the release's package, accepting "application/octet-stream", then the check of
// its signature against `key` and `release.version`. Answers the verified bytes; on any
// failure (an address that is not https, a status that is not success, a package over
// `kMaxPackageBytes`, a signature that does not verify) the bytes are dropped and the
// sentence says why.
std::expected<std::vector<std::uint8_t>, std::string> download_package(
    const core::net::HttpClient& client, const Release& release, const PublicKey& key,
    const ChunkCallback& on_chunk, std::stop_token stop);

}  // namespace lumivane::core::update
