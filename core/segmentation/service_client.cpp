/*
 * Posts a compressed volume to a segmentation service and turns whatever comes back into a checked
 * result or a failure with a text for the user. `request_segmentation` builds the address from the
 * task and the structure names, hands a `VolumePost` to `post_gzip_volume` and validates the JSON
 * it returns. `post_gzip_volume` knows nothing of segmentation results: it applies the network
 * policy and the size limit before it connects, then maps transport errors and HTTP statuses to
 * failure kinds. The volume is moved along the whole way, never copied here.
 */
#include "core/segmentation/service_client.h"

#include <algorithm>

#include "core/net/client.h"
#include "core/net/clients.h"
#include "core/net/service_post.h"
#include "core/net/url.h"
#include "core/segmentation/structures.h"

namespace lumivane::core::segmentation {

namespace {

Failure service_failure(FailureKind kind, std::string_view text) {
  return Failure{kind, std::string(text)};
}

// The first 300 characters (Unicode scalar values) of a UTF-8 text.
std::string service_first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0, seen = 0;
  while (end < text.size() && seen < count) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++seen;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

SegmentationClient make_segmentation_client(SegmentationConfig config) {
  // The purpose is settled before `config` is moved into the client. An address that does not
  // parse counts as the remote service.
  const auto url = net::parse_url(config.base_url);
  const net::NetPurpose purpose = url && net::is_loopback(*url)
                                      ? net::NetPurpose::LocalModelServer
                                      : net::NetPurpose::SegmentationService;
  return SegmentationClient{std::move(config), purpose};
}

std::expected<json::Value, Failure> post_gzip_volume(VolumePost post,
                                                     const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::unexpected(Failure::stopped());
  const auto url = net::parse_url(post.address);
  if (url) {
    auto allowed = net::refuse_url_in_local_mode(post.purpose, *url);
    if (!allowed) return std::unexpected(net::policy_failure(allowed.error()));
    auto secure = net::refuse_plain_http_off_this_computer(post.purpose, *url);
    if (!secure) return std::unexpected(std::move(secure.error()));
  }
  // A body of exactly the limit still passes.
  if (post.body.size() > post.max_body_bytes)
    return std::unexpected(service_failure(FailureKind::too_large, post.texts.too_large));

  // A server on this computer is reached as the local model server: no proxy, and not
  // refused in local mode.
  const net::NetPurpose connection =
      url && net::is_loopback(*url) ? net::NetPurpose::LocalModelServer : post.purpose;
  // With redirects off, the token and the volume go to no other address. A 3xx status is not a
  // success and ends in the last return.
  auto built = net::http_client_builder_for(connection)
                   .total_timeout(post.timeout)
                   .redirects(net::RedirectPolicy::none())
                   .build();
  if (!built) return std::unexpected(service_failure(FailureKind::internal, built.error()));
  net::Request request;
  request.method = "POST";
  request.url = post.address;
  request.headers.push_back({"Content-Type", "application/gzip"});
  if (!post.token.empty()) request.headers.push_back({"Authorization", "Bearer " + post.token});
  request.body = std::move(post.body);

  auto reply = net::race_with_cancel(*built, request, post.max_reply_bytes, cancel);
  request.body = {};
  if (!reply) {
    // Cancel is tested first, so an exchange that broke off because of it is reported as stopped
    // and not as an unreachable service.
    if (cancel.load() || reply.error().failure.kind == FailureKind::stopped)
      return std::unexpected(Failure::stopped());
    // Here the reply was too large, not the scan, so the kind changes to `invalid_data`;
    // `too_large` is kept for the volume sent.
    if (reply.error().failure.kind == FailureKind::too_large)
      return std::unexpected(service_failure(FailureKind::invalid_data, post.texts.unexpected));
    if (reply.error().failure.kind == FailureKind::blocked)
      return std::unexpected(std::move(reply.error().failure));
    return std::unexpected(service_failure(reply.error().failure.kind == FailureKind::timed_out
                                               ? FailureKind::timed_out
                                               : FailureKind::unreachable,
                                           post.texts.unreachable));
  }
  const int status = reply->head.status;
  // A body that is not JSON becomes a default value instead of an error. On a 2xx status the
  // caller receives it, so each caller has to check the shape of what it gets.
  json::Value value = json::parse(reply->body_text()).value_or(json::Value());
  if (status >= 200 && status <= 299) return value;
  // Only a 400 may show the service's own words, and only if the body is an object with a string
  // under "error"; otherwise the general text stands in.
  if (status == 400) {
    const json::Value* error =
        value.kind() == json::Value::Kind::object ? value.as_object().find("error") : nullptr;
    if (error != nullptr && error->kind() == json::Value::Kind::string)
      return std::unexpected(
          service_failure(FailureKind::refused, service_first_characters(error->as_string(), 300)));
    return std::unexpected(service_failure(FailureKind::refused, post.texts.failed));
  }
  if (status == 401 || status == 403)
    return std::unexpected(service_failure(FailureKind::unauthorised, post.texts.rejected_token));
  if (status == 413)
    return std::unexpected(
        service_failure(FailureKind::too_large, post.texts.too_large_for_service));
  return std::unexpected(service_failure(FailureKind::refused, post.texts.failed));
}

std::expected<services::SegmentationResult, Failure> request_segmentation(
    const SegmentationClient& client, std::vector<std::uint8_t> body, std::string_view task,
    std::span<const std::string> structures, const std::atomic<bool>& cancel,
    std::uint64_t max_reply_bytes) {
  // Any task but "total" is checked against the MR names.
  const std::vector<std::string> allowed =
      structure_names_for_modality(task == "total" ? "CT" : "MR");
  std::string names;
  for (const std::string& name : structures) {
    // The names go into the query unescaped, so only listed ones may pass. One unknown name fails
    // the request before anything is sent.
    if (std::ranges::find(allowed, name) == allowed.end())
      return std::unexpected(service_failure(FailureKind::invalid_data, "Unknown structure."));
    if (!names.empty()) names += ',';
    names += name;
  }
  VolumePost post;
  // For names a and b, "total" gives /segment?structures=a,b and "vertebrae_mr" gives
  // /segment?task=vertebrae_mr&structures=a,b. The base must not end in a slash, which
  // `service_base_url` sees to.
  post.address = client.config.base_url + "/segment?" +
                 (task == "total" ? std::string() : "task=" + std::string(task) + "&") +
                 "structures=" + names;
  post.token = client.config.token;
  post.purpose = net::NetPurpose::SegmentationService;
  post.max_reply_bytes = max_reply_bytes;
  post.body = std::move(body);
  auto value = post_gzip_volume(std::move(post), cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  auto result = services::segmentation_result_from_value(*value);
  if (!result || !services::check_segmentation_result(*result, structure_names()))
    return std::unexpected(
        service_failure(FailureKind::invalid_data, kSegmentationTexts.unexpected));
  return std::move(*result);
}

}  // namespace lumivane::core::segmentation
