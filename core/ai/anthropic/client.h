#pragma once

// The model client for Anthropic's Messages API: the request translated to a Messages
// body and posted to base URL + "/messages"; the message, whole or streamed, translated
// back to the Responses form.

#include <memory>

#include "core/ai/anthropic/connection.h"
#include "core/ai/model_client.h"

namespace lumivane::core::ai {

core::runtime::Task<ModelResult<ResponsesReply>> anthropic_complete(AnthropicClient client,
                                                                    ResponsesBody request,
                                                                    core::runtime::StopFlag stop);
core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> anthropic_stream(
    AnthropicClient client, ResponsesBody request, core::runtime::StopFlag stop);

class AnthropicModelClient final : public ModelClient {
 public:
  explicit AnthropicModelClient(AnthropicClient client) : client_(std::move(client)) {}

  core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody request, core::runtime::StopFlag stop) const override {
    return anthropic_complete(client_, std::move(request), std::move(stop));
  }
  core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody request, core::runtime::StopFlag stop) const override {
    return anthropic_stream(client_, std::move(request), std::move(stop));
  }

  // The connection record it sends with.
  const AnthropicClient& record() const { return client_; }

 private:
  AnthropicClient client_;
};

}  // namespace lumivane::core::ai
