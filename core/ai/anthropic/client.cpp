/*
 * Sends one model request to the Messages API and brings the answer back in the Responses form,
 * whole or as events. Both paths translate the body, start the request from the connection record
 * and attach the JSON. A whole answer is awaited and then translated, while a streamed one is
 * translated by the object handed to the transport.
 */
#include "core/ai/anthropic/client.h"

#include "core/ai/anthropic/reply.h"
#include "core/ai/anthropic/request.h"
#include "core/ai/anthropic/stream.h"
#include "core/ai/json_access.h"
#include "core/ai/sse/event_stream.h"
#include "core/ai/transport/stoppable_request.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

core::runtime::Task<ModelResult<ResponsesReply>> anthropic_complete(AnthropicClient client,
                                                                    ResponsesBody request,
                                                                    core::runtime::StopFlag stop) {
  auto http = build_provider_request(client, "POST", "messages");
  // Only a request that was built gets a body; a failed build keeps its error, which ends the call
  // below as `invalid_data` before anything is sent.
  if (http) attach_json_body(*http, build_anthropic_request(request));
  if (!http)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::move(http.error())});
  auto exchange = send_and_read_json(client.http_client, std::move(*http), stop);
  auto body = co_await exchange;
  if (!body) co_return std::unexpected(std::move(body.error()));
  // A successful status whose body is an error object is a failure, not an empty answer.
  if (is_text(member(*body, "type"), "error"))
    co_return std::unexpected(anthropic_error_failure(*body));
  co_return anthropic_message_to_reply(*body);
}

core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> anthropic_stream(
    AnthropicClient client, ResponsesBody request, core::runtime::StopFlag stop) {
  json::Value body = build_anthropic_request(request);
  // The flag is the only difference from the body of a whole answer, and it replaces any "stream"
  // member already there.
  if (body.kind() == json::Value::Kind::object)
    body.as_object().insert_or_assign("stream", json::Value(true));
  auto http = build_provider_request(client, "POST", "messages");
  if (http) attach_json_body(*http, body);
  if (!http)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::move(http.error())});
  auto opening = send_streaming_request(client.http_client, std::move(*http), std::move(stop),
                                        anthropic_stream_translator());
  co_return co_await opening;
}

}  // namespace lumivane::core::ai
