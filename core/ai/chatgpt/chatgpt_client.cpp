/*
 * Sends model calls to the ChatGPT backend and hands back the answer as an open event stream or,
 * collected, as one reply. `complete` is built on `stream`: the request is adapted, sent through
 * the transport from a blocking thread, and the opened stream is then read to its end by
 * `collect_chatgpt_reply`. The members of the client are const, so concurrent calls share only the
 * auth session as an object they may change.
 */
#include "core/ai/chatgpt/chatgpt_client.h"

#include "core/ai/json_access.h"
#include "core/ai/responses_client.h"
#include "core/ai/sse/event_stream.h"
#include "core/ai/stream_failure.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

constexpr std::string_view kResponseFailed = "The AI response failed.";

// A failure the backend reported in its stream, in its own words when it gave some.
ModelCallError response_failure(const std::string* message) {
  return {core::FailureKind::refused, message ? *message : std::string(kResponseFailed)};
}

}  // namespace

ChatGptTransport::Answer ProviderChatGptTransport::send(const core::net::Request& request,
                                                        const core::runtime::StopFlag& stop) const {
  // The mapper can only answer a ModelCallError, so it parks the refusal here and returns an empty
  // error as a filler. `refusal` therefore has to be looked at before `opened.error()`: after a
  // 429, say, the error is just the filler, while `refusal` holds 429 and the body.
  std::optional<BackendRefusal> refusal;
  const ProviderErrorMapper keep_refusal = [&refusal](std::uint16_t status, std::string_view body) {
    // The body is copied because the view need not outlive this callback.
    refusal = BackendRefusal{status, std::string(body)};
    return ModelCallError{};
  };
  auto opened =
      open_provider_response(client_, request, *stop, keep_refusal, map_chatgpt_send_failure);
  if (opened) return open_event_stream(std::move(*opened), stop, responses_passthrough());
  if (refusal) return std::move(*refusal);
  return std::move(opened.error());
}

std::expected<std::shared_ptr<ChatGptClient>, std::string> new_chatgpt_client(
    std::string_view base_url, std::shared_ptr<ChatGptAuthSession> auth_session) {
  auto record = core::net::new_cloud_api_client(base_url, std::move(auth_session));
  if (!record) return std::unexpected(std::move(record.error()));
  return std::make_shared<ChatGptClient>(
      std::move(record->base_url), std::move(record->session_id),
      std::make_shared<ProviderChatGptTransport>(std::move(record->client)),
      std::move(record->credentials));
}

// Trailing slashes are dropped here, so `base_url_` has the same form whichever way the caller
// wrote the address.
ChatGptClient::ChatGptClient(std::string base_url, std::string session_id,
                             std::shared_ptr<const ChatGptTransport> transport,
                             std::shared_ptr<ChatGptAuthSession> auth_session,
                             std::shared_ptr<const SignInClock> clock)
    : base_url_(core::net::strip_trailing_slashes(base_url)),
      session_id_(std::move(session_id)),
      transport_(std::move(transport)),
      auth_session_(std::move(auth_session)),
      clock_(std::move(clock)) {}

core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> ChatGptClient::stream(
    ResponsesBody request, core::runtime::StopFlag stop) const {
  if (stop->load()) co_return std::unexpected(ModelCallError::stopped());
  json::Value adapted = adapt_chatgpt_request(std::move(request), session_id_);
  // The lambdas refer to locals of this coroutine. That holds because its frame stays suspended at
  // the `co_await` below while the blocking work runs.
  auto sending = core::runtime::run_blocking([this, &adapted, &stop] {
    const BackendAttempt<std::unique_ptr<EventStream>> attempt =
        [this, &stop](const core::net::Request& r) { return transport_->send(r, stop); };
    return send_chatgpt_request(base_url_, session_id_, *auth_session_, adapted, attempt,
                                clock_->unix_seconds(), stop);
  });
  auto sent = co_await sending;
  // Two layers of failure meet here: `sent` fails when the blocking work itself gave no result,
  // which becomes an internal error, while a failed model call travels inside `*sent`.
  if (!sent)
    co_return std::unexpected(ModelCallError{core::FailureKind::internal, std::move(sent.error())});
  co_return std::move(*sent);
}

core::runtime::Task<ModelResult<ResponsesReply>> ChatGptClient::complete(
    ResponsesBody request, core::runtime::StopFlag stop) const {
  auto opening = stream(std::move(request), std::move(stop));
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto collecting = collect_chatgpt_reply(std::move(*opened));
  co_return co_await collecting;
}

core::runtime::Task<ModelResult<ResponsesReply>> collect_chatgpt_reply(
    std::unique_ptr<EventStream> events) {
  // A completed response does not end the loop, so a later one replaces it and a later failure
  // event still fails the call.
  std::optional<ResponsesReply> reply;
  for (;;) {
    auto next = events->next();
    std::optional<EventItem> item = co_await next;
    if (!item) break;
    // A cut stream is not a failure yet: a reply already seen is still returned, and without one
    // the check after the loop reports the backend as unreachable.
    if (!*item && item->error().kind == core::FailureKind::incomplete) break;  // cut short
    if (!*item) co_return std::unexpected(std::move(item->error()));
    const ResponsesEvent& event = **item;
    const std::string* type = string_member(event, "type");
    if (type == nullptr) continue;
    if (*type == "error" || *type == "response.failed") {
      // A rate limit, a refused sign-in or a lost backend keeps its kind and sentence.
      auto reading = failure_after_event(*events);
      std::optional<ModelCallError> read = co_await reading;
      // A kind the user can act on wins over the event's own message, which is only looked up
      // otherwise.
      if (read && user_can_act_on(read->kind)) co_return std::unexpected(std::move(*read));
      // The text sits at `message` or `error.message` in an "error" event, and at
      // `response.error.message` in "response.failed". The pointer leads into `item`, which lives
      // until the text has been copied.
      const std::string* message =
          *type == "error"
              ? string_member(event, "message")
              : as_string(member(member(member(event, "response"), "error"), "message"));
      if (message == nullptr && *type == "error")
        message = as_string(member(member(event, "error"), "message"));
      co_return std::unexpected(response_failure(message));
    }
    if (*type == "response.completed" || *type == "response.incomplete") {
      const json::Value* response = member(event, "response");
      // A final event without a `response` still sets the reply, to an empty value, so it is not
      // taken for a cut stream.
      reply = response ? *response : json::Value();
    }
  }
  if (!reply) {
    // The stream ended before its last event: it was cut.
    co_return std::unexpected(
        ModelCallError{core::FailureKind::unreachable,
                       "AI did not return a complete response. Please try again."});
  }
  co_return std::move(*reply);
}

}  // namespace lumivane::core::ai
