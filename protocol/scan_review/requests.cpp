#include "protocol/scan_review/requests.h"

namespace lumivane::scan_review {

CaptureHeader capture_header(const ReviewCapture& capture) {
  return {static_cast<const CaptureDescription&>(capture), {}, {}};
}

CaptureHeader capture_header(const RecheckCapture& capture) {
  return {static_cast<const CaptureDescription&>(capture), capture.priorAnswer, capture.priorNote};
}

BatchReviewText batch_review_text(const BatchReviewRequest& r) {
  return {r.instruction,     r.plan,      r.checklist, r.mark, r.measure,
          r.previousSummary, r.completed, r.total};
}

RecheckText recheck_text(const RecheckRequest& request) {
  return {request.instruction, request.question};
}

std::string serialize_review_plan_request(const ReviewPlanRequest& request) {
  return json::to_json(request);
}
std::string serialize_batch_review_text(const BatchReviewText& text) {
  return json::to_json(text);
}
std::string serialize_capture_header(const CaptureHeader& header) {
  return json::to_json(header);
}
std::string serialize_recheck_text(const RecheckText& text) {
  return json::to_json(text);
}
std::string serialize_impression_request(const ImpressionRequest& request) {
  return json::to_json(request);
}
std::string serialize_measure_request(const MeasureRequest& request) {
  return json::to_json<MeasureRequestText>(request);
}
std::string serialize_batch_review_request(const BatchReviewRequest& request) {
  return json::to_json(request);
}

}  // namespace lumivane::scan_review

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewSeriesEntry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewPlanRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureWindow);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureOrientation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewCapture);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::RecheckCapture);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::CaptureHeader);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchReviewRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchReviewText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::RecheckText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::RecheckRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::TallyImage);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::TallyRuling);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::QuestionTally);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ImpressionObservation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ImpressionRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewObservationEntry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewMeasurementEntry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewReportRequest);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::MeasureRequestText);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::MeasureRequest);
