/*
 * Turns a model input into checked probability maps through one HTTP exchange.
 * `request_brevix_segmentation` checks the configuration and the body size, hands the request to a
 * transport and sorts the reply into a result or a failure; `post_brevix_request` is the transport
 * that uses the network. The returned base64 has been checked for its alphabet only, so
 * `check_brevix_output_shape` has to decode and inflate it before the maps can be used. A
 * transport failure with an empty message stands for no complete reply, and its sentence is added
 * by the caller.
 */
#include "core/brevix/service.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/brevix/output.h"
#include "core/net/clients.h"
#include "core/net/service_post.h"
#include "core/net/url.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::brevix {

namespace {

Failure brevix_failure(FailureKind kind, std::string_view text) {
  return Failure{kind, std::string(text)};
}

// An absent key and an empty value read the same. The view points into `settings`, so it must not
// outlive that map.
std::string_view brevix_setting(const ::lumivane::settings::SettingsValues& settings,
                                const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? std::string_view() : std::string_view(found->second);
}

// Empty text passes, so the caller tests for it separately; "=" is accepted at any position, not
// just at the end.
bool only_base64_characters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

// The gzip stream inflated into at most `limit` bytes; none when it is malformed or ends
// before its trailer without filling the limit.
std::optional<std::vector<std::uint8_t>> brevix_gunzip(std::span<const std::uint8_t> in,
                                                       std::size_t limit) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only; a bare zlib
  // or raw deflate stream fails.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  // `avail_in` is a uInt, so a longer size is clamped instead of wrapping round to a small count.
  z.avail_in =
      static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
  std::vector<std::uint8_t> out(limit);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(limit);
  // Input that runs out early cannot loop for ever: the next call makes no progress and returns
  // Z_BUF_ERROR, which ends the loop.
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_NO_FLUSH);
  // A full buffer is accepted without the end of the stream, so a result of `limit` bytes means
  // "at least this many". A shorter one has reached Z_STREAM_END, and zlib has then checked the
  // gzip trailer.
  const bool malformed = rc != Z_STREAM_END && z.avail_out > 0;
  out.resize(limit - z.avail_out);
  inflateEnd(&z);
  if (malformed) return std::nullopt;
  return out;
}

}  // namespace

std::optional<BrevixConfig> read_brevix_config(
    const ::lumivane::settings::SettingsValues& settings) {
  std::string_view url = text::trim_white_space(brevix_setting(settings, "BREVIX_URL"));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // A value made only of slashes, such as "//", also ends here and counts as not configured.
  if (url.empty()) return std::nullopt;
  return BrevixConfig{
      std::string(url),
      std::string(text::trim_white_space(brevix_setting(settings, "BREVIX_TOKEN")))};
}

std::expected<BrevixHttpReply, Failure> post_brevix_request(const std::string& url,
                                                            const std::vector<net::Header>& headers,
                                                            std::vector<std::uint8_t> body,
                                                            const std::atomic<bool>& cancel) {
  constexpr net::NetPurpose purpose = net::NetPurpose::Brevix;
  if (cancel.load()) return std::unexpected(Failure::stopped());
  // An address that does not parse and a refusal by local mode both leave the service
  // unreached.
  const auto unreachable = [] { return std::unexpected(Failure{FailureKind::unreachable, {}}); };
  const auto parsed = net::parse_url(url);
  if (!parsed) return unreachable();
  if (!net::refuse_url_in_local_mode(purpose, *parsed)) return unreachable();
  // Unlike the two refusals above, this one keeps its own failure, so a sentence in it reaches the
  // caller.
  if (auto secure = net::refuse_plain_http_off_this_computer(purpose, *parsed); !secure)
    return std::unexpected(std::move(secure.error()));

  net::HttpClientBuilder builder = net::http_client_builder_for(purpose);
  if (net::is_loopback(*parsed)) builder.no_proxy();
  // Following a redirect could carry the token and the image to an address that the checks above
  // never saw.
  auto client =
      builder.total_timeout(kBrevixTimeout).redirects(net::RedirectPolicy::none()).build();
  if (!client) return std::unexpected(brevix_failure(FailureKind::internal, client.error()));
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = std::move(body);
  auto reply = net::race_with_cancel(*client, request, kMaxBrevixReply, cancel);
  if (!reply) {
    // The flag is read again because a cancel may surface as some other network error; it takes
    // precedence over the reported kind. A reply that arrived complete is still returned.
    if (cancel.load() || reply.error().failure.kind == FailureKind::stopped)
      return std::unexpected(Failure::stopped());
    // More than the maps of the image sent can take: not the service's answer.
    if (reply.error().failure.kind == FailureKind::too_large)
      return std::unexpected(brevix_failure(FailureKind::invalid_data, kBrevixFailed));
    // Cut short, timed out, no connection, refused by local mode: no complete reply.
    return std::unexpected(Failure{reply.error().failure.kind, {}});
  }
  // The status is not judged here: a 401 or 500 is a reply too, and its body may hold the "error"
  // text.
  return BrevixHttpReply{reply->head.status, std::move(reply->body)};
}

BrevixTransport brevix_transport(const std::atomic<bool>& cancel) {
  return [&cancel](const std::string& url, const std::vector<net::Header>& headers,
                   std::vector<std::uint8_t> body) {
    return post_brevix_request(url, headers, std::move(body), cancel);
  };
}

std::expected<BrevixReply, Failure> request_brevix_segmentation(
    std::vector<std::uint8_t> body, const BrevixTransport& transport,
    const std::optional<BrevixConfig>& config) {
  if (!config) return std::unexpected(brevix_failure(FailureKind::refused, kBrevixNotEnabled));
  if (body.size() != kBrevixBodyBytes)
    return std::unexpected(brevix_failure(FailureKind::invalid_data, kBrevixWrongInput));
  std::vector<net::Header> headers{{"Content-Type", "application/octet-stream"}};
  if (!config->token.empty()) headers.push_back({"Authorization", "Bearer " + config->token});
  auto sent = transport(config->base_url + "/segment", headers, std::move(body));
  if (!sent) {
    // With an empty message the kind is replaced as well, so a timeout or a broken connection is
    // reported as unreachable.
    if (sent.error().kind == FailureKind::stopped || !sent.error().message.empty())
      return std::unexpected(std::move(sent.error()));
    return std::unexpected(brevix_failure(FailureKind::unreachable, kBrevixUnreachable));
  }

  const std::string_view text(reinterpret_cast<const char*>(sent->body.data()), sent->body.size());
  const json::Value value = json::parse(text).value_or(json::Value());
  // Points into `value`, which has to stay alive while the members are read.
  const json::Object* object =
      value.kind() == json::Value::Kind::object ? &value.as_object() : nullptr;
  if (sent->status >= 200 && sent->status <= 299 && object != nullptr) {
    const json::Value* probabilities = object->find("probabilities");
    const json::Value* model = object->find("model");
    const json::Value* seconds = object->find("seconds");
    if (probabilities != nullptr && probabilities->kind() == json::Value::Kind::string &&
        !probabilities->as_string().empty() && only_base64_characters(probabilities->as_string()) &&
        model != nullptr && model->kind() == json::Value::Kind::string && seconds != nullptr &&
        seconds->is_number())
      return BrevixReply{probabilities->as_string(), model->as_string(), seconds->to_f64()};
  }
  // Also reached by a 2xx reply whose three members are missing or of the wrong kind, so a 200
  // holding only an "error" text is refused with that text.
  const json::Value* error = object != nullptr ? object->find("error") : nullptr;
  if (error != nullptr && error->kind() == json::Value::Kind::string && !error->as_string().empty())
    return std::unexpected(brevix_failure(sent->status == 401 || sent->status == 403
                                              ? FailureKind::unauthorised
                                              : FailureKind::refused,
                                          error->as_string()));
  // A 401 or 403 without an "error" text ends here too, as refused and not as unauthorised.
  return std::unexpected(brevix_failure(FailureKind::refused, kBrevixFailed));
}

std::expected<std::vector<std::uint8_t>, Failure> check_brevix_output_shape(
    std::string_view probabilities) {
  const auto bad = [] {
    return std::unexpected(brevix_failure(FailureKind::invalid_data, kBrevixBadShape));
  };
  const auto packed = text::decode_base64_lenient(probabilities);
  if (!packed) return bad();
  // The extra byte exposes a stream that is too long: with a limit of exactly `kMapsBytes` it
  // would be cut to the right size and pass the next test.
  auto maps = brevix_gunzip(*packed, kMapsBytes + 1);
  if (!maps || maps->size() != kMapsBytes) return bad();
  // `*maps` is not moved implicitly on return; without the move the whole buffer would be copied.
  return std::move(*maps);
}

std::string brevix_progress_text(std::uint64_t seconds) {
  std::string text = "Running Brevix\u2026";
  if (seconds >= 3) text += " " + std::to_string(seconds) + " s";
  return text;
}

}  // namespace lumivane::core::brevix
