#pragma once

// The model client for servers that speak chat completions: Google Gemini's
// OpenAI-compatible endpoint (`gemini_dialect`) and the model server on this computer.
// The request is translated to a chat-completions body, posted to base URL +
// "/chat/completions", and the answer, whole or streamed, translated back.

#include <memory>

#include "core/ai/chat_completions/connection.h"
#include "core/ai/model_client.h"

namespace lumivane::core::ai {

core::runtime::Task<ModelResult<ResponsesReply>> chat_completions_complete(
    ChatCompletionsClient client, ResponsesBody request, core::runtime::StopFlag stop);
core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> chat_completions_stream(
    ChatCompletionsClient client, ResponsesBody request, core::runtime::StopFlag stop);

// The two operations behind the model client interface.
class ChatCompletionsModelClient final : public ModelClient {
 public:
  explicit ChatCompletionsModelClient(ChatCompletionsClient client) : client_(std::move(client)) {}

  core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody request, core::runtime::StopFlag stop) const override {
    return chat_completions_complete(client_, std::move(request), std::move(stop));
  }
  core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody request, core::runtime::StopFlag stop) const override {
    return chat_completions_stream(client_, std::move(request), std::move(stop));
  }

  // The connection record it sends with.
  const ChatCompletionsClient& record() const { return client_; }

 private:
  ChatCompletionsClient client_;
};

}  // namespace lumivane::core::ai
