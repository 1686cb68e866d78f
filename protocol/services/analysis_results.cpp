/*
 * Turns the saved analyses and the single-entry answers into JSON text. The keys come from the
 * `Record` field lists in the header, so a new member must be added there as well to be written.
 */
#include "protocol/services/analysis_results.h"

namespace lumivane::services {

std::string serialize_saved_analyses(const SavedAnalyses& analyses) {
  return json::to_json(analyses);
}

std::string serialize_screen_entry_result(const ScreenEntryResult& result) {
  return json::to_json(result);
}

std::string serialize_segmentation_entry_result(const SegmentationEntryResult& result) {
  return json::to_json(result);
}

}  // namespace lumivane::services

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::SavedAnalyses);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::ScreenEntryResult);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::SegmentationEntryResult);
