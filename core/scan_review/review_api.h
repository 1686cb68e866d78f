#pragma once

// The scan review's requests to its model and the reading of their answers: the body
// every request shares (keys in a fixed order, one user message, a strict JSON schema
// for the answer), the schema pieces several answers reuse, and the batch step, which
// streams its answer and checks it against the batch it sent.

#include <expected>
#include <string>
#include <string_view>

#include "core/ai/model_client.h"
#include "core/ai/responses.h"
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

inline constexpr std::string_view kAiTimedOut =
    "The AI service could not complete the request. Please try again.";

// ---- the common request form ----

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
