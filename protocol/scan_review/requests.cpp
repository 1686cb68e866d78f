/*
 * Turns filled request records into the JSON texts sent to the review model. For a batch or
 * re-check, the conversion functions first copy out the parts without image data, and the matching
 * serializer then writes the result. No content check or byte limit is applied here, so callers
 * must validate beforehand.
 */
#include "protocol/scan_review/requests.h"

namespace lumivane::scan_review {

// Slicing to the base leaves the base64 `data` behind. The two empty optionals are omitted from
// the JSON, so a batch header has no prior keys.
CaptureHeader capture_header(const ReviewCapture& capture) {
  return {static_cast<const CaptureDescription&>(capture), {}, {}};
}

// Both optionals are set even when the note is empty, so `priorNote` is then written as "". An
// image passed as a plain `ReviewCapture` would pick the other overload and lose both.
CaptureHeader capture_header(const AdjudicationImage& capture) {
  return {static_cast<const CaptureDescription&>(capture), capture.priorAnswer, capture.priorNote};
}

BatchReviewText batch_review_text(const BatchReviewRequest& r) {
  // Positional, in `BatchReviewText` order rather than the request's. Swapping `mark` with
  // `measure`, or `completed` with `total`, would still compile.
  return {r.instruction,     r.plan,      r.checklist, r.mark, r.measure,
          r.previousSummary, r.completed, r.total};
}

RecheckText recheck_text(const AdjudicationRequest& request) {
  return {request.instruction, request.question};
}

std::string serialize_review_plan_request(const ReviewPlanRequest& request) {
  return json::to_json(request);
}
std::string serialize_batch_review_text(const BatchReviewText& text) {
  return json::to_json(text);
}
std::string serialize_review_image_entry(const CaptureHeader& header) {
  return json::to_json(header);
}
std::string serialize_recheck_text(const RecheckText& text) {
  return json::to_json(text);
}
std::string serialize_synthesis_request(const SynthesisRequest& request) {
  return json::to_json(request);
}
std::string serialize_measure_request(const MeasureRequest& request) {
  // The explicit type selects the base's record; deduction would pick `MeasureRequest` and write
  // the crop's `data` too.
  return json::to_json<MeasureRequestText>(request);
}
std::string serialize_batch_review_request(const BatchReviewRequest& request) {
  return json::to_json(request);
}

}  // namespace lumivane::scan_review

// This list matches the LUMIVANE_JSON_EXTERN_RECORD lines of requests.h, entry for entry; keep the
// two in step.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewSeries);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewPlanRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureWindow);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureOrientation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewCapture);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::AdjudicationImage);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureHeader);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchReviewRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchReviewText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::RecheckText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::AdjudicationRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisImage);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisRuling);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisTally);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisObservation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewReportObservation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewReportMeasurement);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewReportRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::MeasureRequestText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::MeasureRequest);
