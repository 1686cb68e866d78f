/*
 * Turns the text of a model reply into the typed record of its review step, using the field tables
 * in the header, and gives back either the record or the JSON reader's error. Reading does not
 * apply the length limit of a report draft, so a caller has to ask for that separately after a
 * successful read.
 */
#include "protocol/scan_review/answers.h"

#include "protocol/text/utf8.h"

namespace lumivane::scan_review {

json::Result<ReviewPlan> read_review_plan_json(std::string_view text) {
  return json::from_json<ReviewPlan>(text);
}
json::Result<ReviewResult> read_review_result(std::string_view text) {
  return json::from_json<ReviewResult>(text);
}
json::Result<ReviewAdjudication> read_review_adjudication_json(std::string_view text) {
  return json::from_json<ReviewAdjudication>(text);
}
json::Result<ReviewSynthesis> read_review_synthesis_json(std::string_view text) {
  return json::from_json<ReviewSynthesis>(text);
}
json::Result<ReviewReport> read_review_report_json(std::string_view text) {
  return json::from_json<ReviewReport>(text);
}
json::Result<ReviewMeasureResult> read_review_measure_result(std::string_view text) {
  return json::from_json<ReviewMeasureResult>(text);
}

// The limit is inclusive and counts UTF-16 units, not bytes: "é" is two bytes in UTF-8 but one
// unit, and a character beyond U+FFFF is two.
bool is_review_report_within_limit(const ReviewReport& report) {
  return text::utf16_length(report.report) <= max_review_report_units;
}

}  // namespace lumivane::scan_review

// Each record that the header declares with the extern macro needs its matching line here.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewPlan);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ImageMark);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewMeasurement);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewResultImage);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewResult);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewAdjudication);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SynthesisAnswer);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewSynthesis);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewReport);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewMeasureResult);
