#pragma once

// The model client of the ChatGPT source: model calls go to the ChatGPT backend under the
// signed-in account, always streamed. The backend speaks the Responses form, so its
// events pass through unchanged; `complete` collects them into the final reply.
//
// The client sends through a `ChatGptTransport`: the provider transport, which sends one
// request raced against the stop flag and reads the answer's server-sent events.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/ai/chatgpt/auth_session.h"
#include "core/ai/chatgpt/backend_request.h"
#include "core/ai/model_client.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

class ChatGptTransport {
 public:
  virtual ~ChatGptTransport() = default;
  using Answer = std::variant<std::unique_ptr<EventStream>, BackendRefusal, ModelCallError>;
  // Sends `request` and answers the open stream of a 2xx answer, the refused answer's
  // status and body, or the failure (`map_chatgpt_send_failure` for no answer, stopped
  // when `stop` was set). Blocks until the head has arrived.
  virtual Answer send(const core::net::Request& request,
                      const core::runtime::StopFlag& stop) const = 0;
};

// The provider transport over an HTTP client of the purpose cloud AI: the send and its
// refused answer's body raced against the stop flag, a 2xx body read as the Responses
// stream, passed through unchanged.
class ProviderChatGptTransport final : public ChatGptTransport {
 public:
  explicit ProviderChatGptTransport(core::net::HttpClient client) : client_(std::move(client)) {}
  Answer send(const core::net::Request& request,
              const core::runtime::StopFlag& stop) const override;

 private:
  const core::net::HttpClient client_;
};

class ChatGptClient final : public ModelClient {
 public:
  // `base_url` is the backend's address with the path "/backend-api/codex"; `session_id`
  // the run's one session id.
  ChatGptClient(std::string base_url, std::string session_id,
                std::shared_ptr<const ChatGptTransport> transport,
                std::shared_ptr<ChatGptAuthSession> auth_session,
                std::shared_ptr<const SignInClock> clock = system_sign_in_clock());

  core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody request, core::runtime::StopFlag stop) const override;
  core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody request, core::runtime::StopFlag stop) const override;

 private:
  const std::string base_url_;
  const std::string session_id_;
  const std::shared_ptr<const ChatGptTransport> transport_;
  const std::shared_ptr<ChatGptAuthSession> auth_session_;
  const std::shared_ptr<const SignInClock> clock_;
};

// The client of the chatgpt route: the backend at `base_url` with this run's session id,
// sent through the provider transport; "Could not start the HTTP client: " and the cause
// when that cannot be made.
std::expected<std::shared_ptr<ChatGptClient>, std::string> new_chatgpt_client(
    std::string_view base_url, std::shared_ptr<ChatGptAuthSession> auth_session);

// Reads `events` to their end: the last "response.completed" or "response.incomplete"
// response is the reply; an "error" or "response.failed" event, or a failure item, ends
// the call with its text.
core::runtime::Task<ModelResult<ResponsesReply>> collect_chatgpt_reply(
    std::unique_ptr<EventStream> events);

}  // namespace lumivane::core::ai
