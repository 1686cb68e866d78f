/*
 * Reads the segmentation service's reply and checks it against limits and the caller's table of
 * structure names.
 */
#include "protocol/services/segmentation_result.h"

#include <algorithm>
#include <cmath>

#include "protocol/text/utf8.h"

namespace lumivane::services {

json::Result<SegmentationResult> segmentation_result_from_value(const json::Value& v) {
  return json::from_value<SegmentationResult>(v);
}

bool check_segmentation_result(const SegmentationResult& result,
                               std::span<const std::string_view> structure_names) {
  // Names must match exactly, including case. With an empty table no reply can pass.
  const auto known = [&](const std::string& name) {
    return std::find(structure_names.begin(), structure_names.end(), name) != structure_names.end();
  };
  // `all_of` is true for an empty list, so the separate empty test is what demands at least one
  // structure.
  return text::utf16_length(result.model) <= 200 && std::isfinite(result.seconds) &&
         !result.structures.empty() && result.structures.size() <= 200 &&
         std::all_of(result.structures.begin(), result.structures.end(), known) &&
         check_label_text(result.labels);
}

}  // namespace lumivane::services

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::SegmentationResult);
