/*
 * Sends a provider request and turns each way it can end into a response or a ModelCallError. The
 * blocking functions do the work on an Exchange, and the coroutines run them through
 * run_model_blocking. A stop is reported as the same stopped error at whichever step it is seen. A
 * successful response is returned with its body unread, to be read as JSON or as a stream.
 */
#include "core/ai/transport/stoppable_request.h"

#include "core/ai/provider_error.h"
#include "core/ai/transport/body_text.h"
#include "core/ai/transport/transport_error.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

// Looks at header names only, so a key placed in the URL or the body is not noticed. Plain http to
// a loopback host is let through.
bool sends_key_in_clear(const core::net::Request& request) {
  bool has_key = false;
  for (const core::net::Header& h : request.headers) {
    if (core::net::equal_ignoring_ascii_case(h.name, "Authorization") ||
        core::net::equal_ignoring_ascii_case(h.name, "x-api-key")) {
      has_key = true;
    }
  }
  if (!has_key) return false;
  const auto url = core::net::parse_url(request.url);
  if (!url) return false;  // the transfer refuses it as it stands
  return url->scheme != "https" && !core::net::is_loopback(*url);
}

ModelCallError map_send_failure(const core::net::TransferError& error) {
  return map_transport_error(error);
}

ModelResult<ProviderResponse> open_provider_response(const core::net::HttpClient& client,
                                                     core::net::Request request,
                                                     const std::atomic<bool>& stop,
                                                     const ProviderErrorMapper& map_error,
                                                     const SendFailureMapper& map_failure) {
  if (stop.load()) return std::unexpected(ModelCallError::stopped());
  // Must come before Exchange::start, which begins sending at once and takes the request over.
  if (sends_key_in_clear(request))
    return std::unexpected(
        ModelCallError{core::FailureKind::refused, std::string(kKeyInClearText)});
  ProviderResponse response;
  response.exchange = Exchange::start(client, std::move(request));
  auto head = response.exchange->race_http_send_with_stop(stop);
  if (!head) {
    // A stop bypasses map_failure, so a caller's own mapper does not have to deal with it.
    if (head.error().failure.kind == core::FailureKind::stopped)
      return std::unexpected(ModelCallError::stopped());
    return std::unexpected(map_failure(head.error()));
  }
  response.head = std::move(*head);
  const int status = response.head.status;
  // The transfer is still running here, and the exchange inside the response goes on delivering
  // the body.
  if (status >= 200 && status <= 299) return response;

  // An error body is wanted only for its message, so one that is too long is cut instead of
  // failing the read.
  auto body = response.exchange->race_body_with_stop(stop, kMaxErrorBodyBytes, true);
  if (!body && body.error().failure.kind == core::FailureKind::stopped)
    return std::unexpected(ModelCallError::stopped());
  std::string text;
  // When reading the body failed for a reason other than a stop, the text stays empty and the
  // mapper works from the status alone.
  if (body) {
    const std::string* type = response.head.header("Content-Type");
    text = decode_body_text(*body, type ? *type : std::string_view());
  }
  return std::unexpected(map_error(static_cast<std::uint16_t>(status), text));
}

ModelResult<json::Value> read_provider_json(ProviderResponse& response,
                                            const std::atomic<bool>& stop) {
  // Without truncation, because the cut-off start of a JSON document would not parse. An oversized
  // reply fails as too large instead.
  auto body = response.exchange->race_body_with_stop(stop, kMaxReplyBodyBytes, false);
  if (!body) {
    if (body.error().failure.kind == core::FailureKind::stopped)
      return std::unexpected(ModelCallError::stopped());
    return std::unexpected(map_transport_error(body.error()));
  }
  // A view into `body`, which has to stay alive until parsing is done.
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(ModelCallError{
        core::FailureKind::invalid_data,
        "The AI request failed: the answer is not JSON (" + value.error().message() + ")."});
  }
  return std::move(*value);
}

core::runtime::Task<ModelResult<ProviderResponse>> send_stoppable_request(
    core::net::HttpClient client, core::net::Request request, core::runtime::StopFlag stop) {
  // Checked before the work is handed over, so a request that is already stopped starts no
  // blocking call.
  if (stop->load()) co_return std::unexpected(ModelCallError::stopped());
  if (const auto url = core::net::parse_url(request.url)) {
    // Despite the function's name, a false result is the one that means the URL is refused.
    if (!core::net::refuse_url_in_local_mode(core::net::NetPurpose::CloudAi, *url))
      co_return std::unexpected(
          ModelCallError{core::FailureKind::blocked, cloud_ai_refusal_text()});
  }
  // The lambda refers to this coroutine's own parameters. They stay alive because the coroutine
  // does not finish before the awaited work does.
  auto sent = run_model_blocking([&client, &request, &stop]() {
    return open_provider_response(client, std::move(request), *stop, map_provider_error);
  });
  co_return co_await sent;
}

// `response` is taken by reference, so the caller must keep it alive until the task is done.
core::runtime::Task<ModelResult<json::Value>> read_stoppable_body(ProviderResponse& response,
                                                                  core::runtime::StopFlag stop) {
  auto reading =
      run_model_blocking([&response, &stop]() { return read_provider_json(response, *stop); });
  co_return co_await reading;
}

core::runtime::Task<ModelResult<json::Value>> send_and_read_json(core::net::HttpClient client,
                                                                 core::net::Request request,
                                                                 core::runtime::StopFlag stop) {
  // `stop` is copied, not moved, because the body read below needs it as well.
  auto sending = send_stoppable_request(std::move(client), std::move(request), stop);
  auto response = co_await sending;
  if (!response) co_return std::unexpected(std::move(response.error()));
  // `response` is a local of this coroutine and so outlives the read that refers to it.
  auto reading = read_stoppable_body(*response, stop);
  co_return co_await reading;
}

}  // namespace lumivane::core::ai
