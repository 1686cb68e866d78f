/*
 * Turns a feed's JSON into either a release to fetch or a reason there is none, and fetches the
 * package of such a release. `check_feed` makes the request and hands a success body to
 * `read_feed_document`; the `Release` that comes out is what `download_package` takes, collecting
 * the body in memory and returning it once `verify_signature` accepts it. Failures travel as
 * finished sentences, while a feed with nothing to offer is an ordinary `NoUpdate` answer.
 */
#include "core/update/feed.h"

#include <charconv>

#include "core/net/url.h"
#include "core/update/semver.h"
#include "protocol/json/json.h"

namespace lumivane::core::update {

namespace {

// A feed document is small; a larger answer is not one.
constexpr std::size_t kMaxFeedBytes = 1u << 20;

// Both network functions ask this before they build a request, so a refused address causes no
// traffic.
bool is_https_url(std::string_view text) {
  const auto url = core::net::parse_url(text);
  return url && url->scheme == "https" && !url->host.empty();
}

// An absent key and one that holds another type both give null, so callers report them alike. The
// pointer leads into `object` and must not outlive it.
const std::string* string_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->kind() == json::Value::Kind::string ? &value->as_string()
                                                                        : nullptr;
}

// The whole header text must be digits: "12a" stops at the "a" and counts as no length, as do an
// empty text and a number too large for 64 bits.
std::optional<std::uint64_t> content_length(const core::net::ResponseHead& head) {
  const std::string* text = head.header("Content-Length");
  if (text == nullptr) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<FeedAnswer, std::string> read_feed_document(std::string_view text,
                                                          std::string_view running_version) {
  auto document = json::parse(text);
  if (!document) {
    return std::unexpected("The update feed could not be read: " + document.error().message() +
                           ".");
  }
  if (document->kind() != json::Value::Kind::object) {
    return std::unexpected(std::string("The update feed is not a JSON object."));
  }
  const json::Object& root = document->as_object();
  const std::string* version = string_member(root, "version");
  if (version == nullptr) return std::unexpected(std::string("The update feed names no version."));
  const auto offered = parse_semver(*version);
  if (!offered) {
    return std::unexpected(std::string("The update feed's version is not a semantic version."));
  }
  const auto running = parse_semver(running_version);
  // Compared before the entry is looked at, so an old feed that lacks a url or signature is still
  // just not newer. When the running version does not parse, the comparison is skipped and the
  // offer stands.
  if (running && compare_semver(*offered, *running) <= 0) {
    return NoUpdate{NoUpdate::Why::not_newer};
  }

  // Without `platforms` the top level is itself the entry. With it, a top-level url is not
  // consulted, even when neither platform key is found.
  const json::Object* entry = &root;
  if (const json::Value* platforms = root.find("platforms"); platforms != nullptr) {
    if (platforms->kind() != json::Value::Kind::object) {
      return std::unexpected(std::string("The update feed's platforms are not a JSON object."));
    }
    const json::Value* found = platforms->as_object().find(kPlatformKey);
    // Tried only when the first key is absent; a first entry of the wrong type is an error, not a
    // reason to fall back.
    if (found == nullptr) found = platforms->as_object().find(kPlatformFallbackKey);
    if (found == nullptr) return NoUpdate{NoUpdate::Why::nothing_for_platform};
    if (found->kind() != json::Value::Kind::object) {
      return std::unexpected(
          std::string("The update feed's entry for this platform is not a JSON object."));
    }
    entry = &found->as_object();
  }
  const std::string* url = string_member(*entry, "url");
  if (url == nullptr) {
    return std::unexpected(std::string("The update feed gives no download address."));
  }
  const std::string* signature = string_member(*entry, "signature");
  if (signature == nullptr) {
    return std::unexpected(std::string("The update feed gives no signature."));
  }
  // The strings are copied because the pointers lead into `document`, which ends with this
  // function.
  return Release{*version, *url, *signature};
}

std::expected<FeedAnswer, std::string> check_feed(const core::net::HttpClient& client,
                                                  const std::string& feed_url,
                                                  std::string_view running_version,
                                                  std::stop_token stop) {
  if (!is_https_url(feed_url)) {
    return std::unexpected(std::string("The update feed address is not an https address."));
  }
  auto response = client.fetch(core::net::Request{"GET", feed_url, {}, {}}, stop, kMaxFeedBytes);
  if (!response) return std::unexpected(std::move(response.error().failure.message));
  const int status = response->head.status;
  // Tested ahead of the success range, which includes 204: its empty body would otherwise reach
  // the JSON parser and be reported as an unreadable feed.
  if (status == 204) return NoUpdate{NoUpdate::Why::no_content};
  if (status < 200 || status > 299) return NoUpdate{NoUpdate::Why::nothing_published};
  return read_feed_document(response->body_text(), running_version);
}

std::expected<std::vector<std::uint8_t>, std::string> download_package(
    const core::net::HttpClient& client, const Release& release, const PublicKey& key,
    const ChunkCallback& on_chunk, std::stop_token stop) {
  if (!is_https_url(release.url)) {
    return std::unexpected(std::string("The update package address is not an https address."));
  }
  std::vector<std::uint8_t> bytes;
  std::uint64_t length = 0;
  // Set by a callback just before it returns false, and read ahead of the transfer's own result,
  // so that the caller gets this reason rather than the client's.
  std::optional<std::string> refusal;
  core::net::ResponseSink sink;
  sink.on_head = [&](const core::net::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refusal = "The update download failed with status " + std::to_string(head.status) + ".";
      return false;
    }
    // A missing or unreadable length becomes 0. That passes the test below and turns off the
    // early-end test after the transfer; the limit in `on_data` still applies.
    length = content_length(head).value_or(0);
    if (length > kMaxPackageBytes) {
      refusal = "The update package is too large.";
      return false;
    }
    return true;
  };
  sink.on_data = [&](std::span<const std::uint8_t> piece) {
    // The bytes held never pass the limit, so the subtraction cannot wrap. With 536,870,900 of
    // 536,870,912 bytes held, 12 remain, and a piece of 13 is refused before it is copied.
    if (piece.size() > kMaxPackageBytes - bytes.size()) {
      refusal = "The update package is too large.";
      return false;
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (on_chunk) on_chunk(bytes.size(), length);
    return true;
  };
  core::net::Request request{"GET", release.url, {{"Accept", "application/octet-stream"}}, {}};
  auto head = client.stream(request, sink, stop);
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!head) return std::unexpected(std::move(head.error().failure.message));
  // A server that ends the body early with a length announced has not sent the package.
  if (length > 0 && bytes.size() < length) {
    return std::unexpected(
        std::string("The update download ended before the whole package arrived."));
  }
  // The version is the one the feed claimed, so the trusted comment has to agree with the feed as
  // well as the signature with the bytes.
  if (auto verified = verify_signature(key, bytes, release.signature, release.version); !verified) {
    return std::unexpected(std::move(verified.error().message));
  }
  return bytes;
}

}  // namespace lumivane::core::update
