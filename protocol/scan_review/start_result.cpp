/*
 * Writes the start answer as JSON text, using the `Record` field list in the header.
 */
#include "protocol/scan_review/start_result.h"

namespace lumivane::scan_review {

std::string serialize_review_start_result(const ReviewStartResult& result) {
  return json::to_json(result);
}

}  // namespace lumivane::scan_review

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewStartResult);
