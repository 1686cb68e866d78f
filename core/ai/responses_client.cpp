/*
 * Sends model requests to a Responses endpoint and hands back either the whole reply or a stream
 * of events. Both operations set or remove `stream` in the request and then share
 * `send_responses_request`, which checks the policy, builds the POST and opens the response.
 * `complete` then reads the body to its end, while `stream` wraps the open response with a
 * passthrough translator. That translator remembers whether a closing event came, and the end of
 * the stream is judged by it.
 */
#include "core/ai/responses_client.h"

#include "core/ai/chat_completions/reply.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "core/ai/sse/event_stream.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

class ResponsesPassthrough final : public StreamTranslator {
 public:
  // The event is delivered before it is examined, so the reader sees an error event itself and
  // then the failure made from it. An event without a text `type` is passed on and changes
  // nothing.
  void on_event(const json::Value& data) override {
    emit(data);
    const std::string* type = string_member(data, "type");
    if (type == nullptr) return;
    if (*type == kCompletedEvent || *type == kIncompleteEvent) {
      // Only noted here; the stream is finished in `on_end`.
      terminal_ = true;
    } else if (*type == "error" || *type == "response.failed") {
      fail(failure_of(data, *type));
    }
  }
  // The argument is ignored: only a completed or incomplete event seen earlier makes the end a
  // success, however the connection closed.
  void on_end(bool) override {
    if (terminal_) {
      finish();
    } else {
      fail(ModelCallError{core::FailureKind::incomplete,
                          std::string(kInterruptedBeforeCompleteText)});
    }
  }

 private:
  // The provider's error as a body of the form that `map_body_error` reads.
  static ModelCallError failure_of(const json::Value& event, const std::string& type) {
    // Stays null when a "response.failed" event carries no error of its own.
    json::Value error;
    if (type == "error") {
      // An "error" event comes in two shapes: with an `error` object, taken whole, or flat. A flat
      // {`type`: "error", `code`: "x", `message`: "busy"} becomes {`message`: "busy", `code`:
      // "x"}, so both end up in the same form.
      if (const json::Value* inner = member(event, "error"); as_object(inner) != nullptr) {
        error = *inner;
      } else {
        ObjectBuilder b;
        if (const json::Value* m = member(event, "message")) b.set("message", *m);
        if (const json::Value* c = member(event, "code")) b.set("code", *c);
        error = b.take();
      }
    } else if (const json::Value* inner = member(member(event, "response"), "error")) {
      error = *inner;
    }
    return map_body_error(ObjectBuilder().set("error", std::move(error)).take());
  }

  // Belongs to one stream, which is why each stream needs its own translator.
  bool terminal_ = false;
};

}  // namespace

ResponsesClient::ResponsesClient(std::string_view base, std::string key, core::net::HttpClient http)
    : base_url(core::net::strip_trailing_slashes(base)),
      api_key(std::move(key)),
      http_client(std::move(http)),
      map_error(map_provider_error) {}

// The client is returned still modifiable, so that a factory can replace `map_error` or set
// `require_parameters` before sharing it.
std::expected<std::shared_ptr<ResponsesClient>, std::string> new_responses_client(
    std::string_view base_url, std::string api_key) {
  auto http = core::net::try_http_client_for(core::net::NetPurpose::CloudAi);
  if (!http) return std::unexpected(std::move(http.error()));
  return std::make_shared<ResponsesClient>(base_url, std::move(api_key), std::move(*http));
}

ResponsesBody require_parameters_for_schema(const ResponsesClient& client, ResponsesBody request) {
  // The kind is checked first because `as_object` below needs an object.
  if (!client.require_parameters || request.kind() != json::Value::Kind::object) return request;
  if (!is_text(member(member(member(request, "text"), "format"), "type"), "json_schema"))
    return request;
  // A `provider` that the request already has is kept whole; nothing is merged into it.
  if (member(request, "provider") != nullptr) return request;
  request.as_object().insert_or_assign(
      "provider", ObjectBuilder().set("require_parameters", json::Value(true)).take());
  return request;
}

// `client` is held by reference across the suspension, so it must outlive the task.
core::runtime::Task<ModelResult<ProviderResponse>> send_responses_request(
    const ResponsesClient& client, ResponsesBody request, core::runtime::StopFlag stop) {
  const std::string url = client.base_url + "/responses";
  // Checked before the key is put into a request, so a refused call sends nothing.
  if (auto checked = core::net::check_request_url(core::net::NetPurpose::CloudAi, url); !checked)
    co_return std::unexpected(core::net::policy_failure(checked.error()));
  core::net::Request http;
  http.method = "POST";
  http.url = url;
  http.headers = {{"Authorization", "Bearer " + client.api_key},
                  {"HTTP-Referer", std::string(kAttributionReferer)},
                  {"X-Title", "Lumivane"},
                  {"Content-Type", "application/json"}};
  http.body =
      core::net::bytes_of(json::to_json(require_parameters_for_schema(client, std::move(request))));
  // The lambda refers to locals of this coroutine, which stay alive because it awaits the result
  // before it returns. `http` is moved out, so the lambda can run only once.
  auto sent = run_model_blocking([&client, &http, &stop]() {
    return open_provider_response(client.http_client, std::move(http), *stop, client.map_error);
  });
  co_return co_await sent;
}

core::runtime::Task<ModelResult<ResponsesReply>> ResponsesClient::complete(
    ResponsesBody request, core::runtime::StopFlag stop) const {
  // Removed even when the caller set it, because the body is read below as one JSON reply and not
  // as events.
  if (request.kind() == json::Value::Kind::object) request.as_object().swap_remove("stream");
  // `stop` is copied here, since reading the body below needs it too.
  auto sending = send_responses_request(*this, std::move(request), stop);
  auto response = co_await sending;
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto reading = read_stoppable_body(*response, stop);
  auto reply = co_await reading;
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A successful status whose body is an error object is a failure, not an empty answer.
  if (const json::Value* error = member(*reply, "error"); error != nullptr && !error->is_null())
    co_return std::unexpected(map_body_error(*reply));
  co_return std::move(*reply);
}

core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> ResponsesClient::stream(
    ResponsesBody request, core::runtime::StopFlag stop) const {
  // Overwrites a `stream` of false from the caller. A request that is not an object goes on
  // unchanged.
  if (request.kind() == json::Value::Kind::object)
    request.as_object().insert_or_assign("stream", json::Value(true));
  auto sending = send_responses_request(*this, std::move(request), stop);
  auto response = co_await sending;
  // Failures up to the response's status are returned here; later ones reach the reader through
  // the event stream.
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return open_event_stream(std::move(*response), std::move(stop), responses_passthrough());
}

std::unique_ptr<StreamTranslator> responses_passthrough() {
  return std::make_unique<ResponsesPassthrough>();
}

}  // namespace lumivane::core::ai
