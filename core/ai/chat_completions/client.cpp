/*
 * Sends a Responses request to a chat completions endpoint, either for one whole reply or as an
 * event stream. Both calls translate the body with the client's `gemini_dialect` flag and use the
 * same flag to read the answer, so the two directions agree. A request that cannot be built fails
 * as `invalid_data` before anything is sent.
 */
#include "core/ai/chat_completions/client.h"

#include "core/ai/chat_completions/reply.h"
#include "core/ai/chat_completions/request.h"
#include "core/ai/chat_completions/stream.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "core/ai/sse/event_stream.h"
#include "core/ai/transport/stoppable_request.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

// The client, request and stop flag are taken by value so that they live in the coroutine's frame
// while it is suspended.
core::runtime::Task<ModelResult<ResponsesReply>> chat_completions_complete(
    ChatCompletionsClient client, ResponsesBody request, core::runtime::StopFlag stop) {
  auto http = build_chat_completions_request(client, "POST", "chat/completions");
  if (http) attach_json_body(*http, responses_to_chat_completions(request, client.gemini_dialect));
  if (!http)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::move(http.error())});
  auto exchange = send_and_read_json(client.http_client, std::move(*http), stop);
  auto body = co_await exchange;
  if (!body) co_return std::unexpected(std::move(body.error()));
  const json::Value& completion = unwrap_single_element_array(*body);
  // An error can arrive inside a body that was read successfully, so it is checked before the
  // choices; an explicit null `error` is no failure.
  if (const json::Value* error = member(completion, "error"); error && !error->is_null())
    co_return std::unexpected(map_body_error(completion));
  std::optional<std::string> finish_reason;
  if (const json::Array* choices = array_member(completion, "choices");
      choices && !choices->empty()) {
    if (const std::string* reason = string_member(choices->front(), "finish_reason"))
      finish_reason = *reason;
  }
  // Only the failure matters here: a finish reason that cannot be mapped ends the call as refused,
  // and a mapped value is not used. Without choices the reason stays empty and is still checked.
  if (auto mapped = map_finish_reason(finish_reason, client.gemini_dialect); !mapped)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::refused, std::move(mapped.error())});
  co_return read_chat_completion(completion, client.gemini_dialect);
}

core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> chat_completions_stream(
    ChatCompletionsClient client, ResponsesBody request, core::runtime::StopFlag stop) {
  json::Value body = responses_to_chat_completions(request, client.gemini_dialect);
  if (body.kind() == json::Value::Kind::object) {
    // Replaces any values the translation wrote. `include_usage` asks for the token counts, which
    // a chat completions stream otherwise leaves out.
    body.as_object().insert_or_assign("stream", json::Value(true));
    body.as_object().insert_or_assign(
        "stream_options", ObjectBuilder().set("include_usage", json::Value(true)).take());
  }
  auto http = build_chat_completions_request(client, "POST", "chat/completions");
  if (http) attach_json_body(*http, body);
  if (!http)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::move(http.error())});
  auto opening = send_streaming_request(client.http_client, std::move(*http), std::move(stop),
                                        chat_stream_translator(client.gemini_dialect));
  co_return co_await opening;
}

}  // namespace lumivane::core::ai
