/*
 * Forwards three named reads and one write to the generic JSON functions, so keys, presence and
 * order come from the `Record` and `EnumNames` tables in records.h. The instance lines at the end
 * match the header's extern lines one for one, and a record added to one list belongs in the
 * other.
 */
#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

// An array of four values, such as ["study", "Look at the lungs", "current", false], leaves
// `measure` and `report` at false.
json::Result<ReviewOptions> read_review_options_argument(const json::Value& v) {
  return json::from_value<ReviewOptions>(v);
}
json::Result<ReviewWindows> read_review_windows_value(const json::Value& v) {
  return json::from_value<ReviewWindows>(v);
}
json::Result<ReviewScope> read_review_scope_value(const json::Value& v) {
  return json::from_value<ReviewScope>(v);
}

void serialize_review_options(const ReviewOptions& options, json::Writer& w) {
  json::write(w, options);
}

}  // namespace lumivane::scan_review

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewOptions);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::TargetWindow);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::SliceRef);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewTarget);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ChecklistItem);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ImageCheck);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchObservation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::BatchMeasurement);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewBatch);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::VerdictAnswer);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewVerdict);
