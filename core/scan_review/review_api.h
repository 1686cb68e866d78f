#pragma once

// The scan review's requests to its model and the reading of their answers: the body
// every request shares (keys in a fixed order, one user message, a strict JSON schema
// for the answer), the schema pieces several answers reuse, and the batch step, which
// streams its answer and checks it against the batch it sent.

#include <chrono>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai/model_client.h"
#include "core/ai/responses.h"
#include "core/ai/responses_request.h"
#include "core/failure/failure.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/json/value.h"
#include "protocol/scan_review/requests.h"
#include "protocol/scan_review/rules.h"

namespace lumivane::core::scan_review {

// What a review step ends with: its result, or a failure whose kind `stopped` (with no
// sentence) is the stopped outcome.
template <class T>
using StepResult = std::expected<T, core::Failure>;

inline bool is_stopped(const core::Failure& failure) {
  return failure.kind == core::FailureKind::stopped;
}

// A step's own refusal of a request or an answer, with its sentence.
inline core::Failure refused_failure(std::string text) {
  return core::Failure{core::FailureKind::refused, std::move(text)};
}

// A request that its step's check or byte limit refused: nothing is sent.
inline core::Failure request_refused(const ::lumivane::scan_review::RequestLimit& limit) {
  return core::Failure{core::FailureKind::invalid_data, std::string(limit.refusal)};
}

inline constexpr std::string_view kAiTimedOut =
    "The AI service could not complete the request. Please try again.";

// ---- the common request form ----

inline constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// Pieces of the answer schemas, keys in the order given.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members);
json::Value texts(std::initializer_list<std::string_view> items);
inline json::Value u64(std::uint64_t v) {
  return json::Value(v);
}
// `type` "string" and `maxLength`.
json::Value string_schema(std::uint64_t max_length);
// A string of at most `max_length`, or null.
json::Value nullable_string_schema(std::uint64_t max_length);
json::Value array_schema(std::optional<std::uint64_t> min_items, std::uint64_t max_items,
                         json::Value items);
// `type` "object", the properties, the required keys and no others.
json::Value closed_object_schema(json::Value properties,
                                 std::initializer_list<std::string_view> required);
// A whole answer schema: `$schema`, then the members of `body`.
json::Value answer_schema(json::Value body);

// [x, y], both from 0 to 1.
json::Value normalized_point_schema();
// "yes", "no" or "unclear".
json::Value check_answer_schema();
// "q1" to "q6".
json::Value checklist_id_schema();
// The `text` member of a request body: a strict JSON-schema answer format.
json::Value finish_review_request(std::string_view name, json::Value schema);
json::Value build_image_part(std::string_view base64_png);
json::Value build_text_part(std::string text);

// The reply's output text when the reply is "completed" and has some; else `failure`.
std::expected<std::string, std::string> read_completed_output_text(
    const core::ai::ResponsesReply& reply, std::string_view failure);

// A request in the common form: the model, the prompt, one user message whose
// content is `content` (a text, or a list of parts), the strict answer format, the
// reasoning effort, the output limit and `store` false; nothing is streamed.
core::ai::ResponsesRequest common_review_request(std::string_view model, std::string_view prompt,
                                                 json::Value content, std::string_view schema_name,
                                                 json::Value schema, std::string_view effort,
                                                 std::uint64_t max_output_tokens);

// Sends `body` in one piece and waits at most `limit` for the reply, watching `stop`. A
// reply that came in time is the outcome even when the limit passes just then; past the
// limit the request is dropped with the time-out sentence. A stop gives stopped; the
// client's failures pass unchanged.
core::runtime::Task<StepResult<core::ai::ResponsesReply>> with_ai_timeout(
    core::ai::ModelClientHandle client, core::ai::ResponsesBody body, core::runtime::StopFlag stop,
    std::chrono::seconds limit);

// `with_ai_timeout` with the written `request`, then the completed reply's output text; `failure`
// (the step's own sentence) when the reply is not completed or has no text.
core::runtime::Task<StepResult<std::string>> complete_review_request(
    core::ai::ModelClientHandle client, core::ai::ResponsesRequest request,
    core::runtime::StopFlag stop, std::chrono::seconds limit, std::string failure);

// The whole call of a step answered in one piece: `complete_review_request`, then the
// text read by `read` as one JSON document (else `failure`), then `check` on the record,
// whose message, when it refuses, is the step's failure.
template <class T, class Reader, class Check>
core::runtime::Task<StepResult<T>> ask_review_model(core::ai::ModelClientHandle client,
                                                    core::ai::ResponsesRequest request,
                                                    core::runtime::StopFlag stop,
                                                    std::chrono::seconds limit, std::string failure,
                                                    Reader read, Check check) {
  auto asking = complete_review_request(std::move(client), std::move(request), std::move(stop),
                                        limit, failure);
  auto text = co_await asking;
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto record = read(std::string_view(*text));
  if (!record) co_return std::unexpected(refused_failure(std::move(failure)));
  T value = std::move(*record);
  if (auto ok = check(value); !ok) co_return std::unexpected(refused_failure(ok.error()));
  co_return value;
}

// ---- the batch step ----

std::string_view batch_review_prompt();
json::Value batch_answer_schema();
// The streamed request of one batch, from a checked request record.
core::ai::ResponsesRequest build_batch_review_request(
    std::string_view review_model, const ::lumivane::scan_review::BatchReviewRequest& request);

// The answer's field limits; trims the mark and measurement labels in place.
::lumivane::scan_review::Validation validate_review_result_fields(
    ::lumivane::scan_review::ReviewResult& result);
// The field limits, then the answer against its batch: every capture answered once, marks
// and measurements only when asked for, the right number of points per mark; checks of
// unknown or repeated ids are dropped.
::lumivane::scan_review::Validation validate_batch_result(
    ::lumivane::scan_review::ReviewResult& result,
    const ::lumivane::scan_review::BatchReviewRequest& request);

// One attempt at a batch: sends it, reads the stream under a 150 s deadline and the
// stop flag, and gives the checked answer.
core::runtime::Task<StepResult<::lumivane::scan_review::ReviewResult>> review_batch(
    core::ai::ModelClientHandle client, std::string review_model,
    ::lumivane::scan_review::BatchReviewRequest request, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
