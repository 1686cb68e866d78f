#include "core/ai/chatgpt/chatgpt_client.h"

#include "core/ai/json_access.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

constexpr std::string_view kResponseFailed = "The AI response failed.";

}  // namespace

ChatGptClient::ChatGptClient(std::string base_url, std::string session_id,
                             std::shared_ptr<const ChatGptTransport> transport,
                             std::shared_ptr<ChatGptAuthSession> auth_session,
                             std::shared_ptr<const SignInClock> clock)
    : base_url_(net::strip_trailing_slashes(base_url)),
      session_id_(std::move(session_id)),
      transport_(std::move(transport)),
      auth_session_(std::move(auth_session)),
      clock_(std::move(clock)) {}

runtime::Task<ModelResult<std::unique_ptr<EventStream>>> ChatGptClient::stream(
    ResponsesRequest request, runtime::StopFlag stop) const {
  if (stop->load()) co_return std::unexpected(ModelCallError::stopped());
  json::Value adapted = adapt_chatgpt_request(std::move(request), session_id_);
  auto sending = runtime::run_blocking([this, &adapted, &stop] {
    const BackendAttempt<std::unique_ptr<EventStream>> attempt =
        [this, &stop](const net::Request& r) { return transport_->send(r, stop); };
    return send_chatgpt_request(base_url_, session_id_, *auth_session_, adapted, attempt,
                                clock_->unix_seconds());
  });
  auto sent = co_await sending;
  if (!sent) co_return std::unexpected(ModelCallError::message(std::move(sent.error())));
  co_return std::move(*sent);
}

runtime::Task<ModelResult<ResponsesReply>> ChatGptClient::complete(ResponsesRequest request,
                                                                   runtime::StopFlag stop) const {
  auto opening = stream(std::move(request), std::move(stop));
  auto opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto collecting = collect_chatgpt_reply(std::move(*opened));
  co_return co_await collecting;
}

runtime::Task<ModelResult<ResponsesReply>> collect_chatgpt_reply(
    std::unique_ptr<EventStream> events) {
  std::optional<ResponsesReply> reply;
  for (;;) {
    auto next = events->next();
    std::optional<EventItem> item = co_await next;
    if (!item) break;
    if (!*item) co_return std::unexpected(std::move(item->error()));
    const ResponsesEvent& event = **item;
    const std::string* type = string_member(event, "type");
    if (type == nullptr) continue;
    if (*type == "error") {
      const std::string* message = string_member(event, "message");
      if (message == nullptr) message = as_string(member(member(event, "error"), "message"));
      co_return std::unexpected(
          ModelCallError::message(message ? *message : std::string(kResponseFailed)));
    }
    if (*type == "response.failed") {
      const std::string* message =
          as_string(member(member(member(event, "response"), "error"), "message"));
      co_return std::unexpected(
          ModelCallError::message(message ? *message : std::string(kResponseFailed)));
    }
    if (*type == "response.completed" || *type == "response.incomplete") {
      const json::Value* response = member(event, "response");
      reply = response ? *response : json::Value();
    }
  }
  if (!reply) {
    co_return std::unexpected(
        ModelCallError::message("AI did not return a complete response. Please try again."));
  }
  co_return std::move(*reply);
}

}  // namespace lumivane::core::ai
