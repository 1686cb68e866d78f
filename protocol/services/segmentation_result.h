#pragma once

// The anatomy segmentation service's reply (the remote service or the local server).
// Outside input: every key is required and none may be null; the reply is then held to
// the limits of `check_segmentation_result` before anything of it is used or saved.

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/services/label_text.h"

namespace lumivane::services {

struct SegmentationResult {
  std::string model;
  double seconds = 0;
  std::vector<std::string> structures;  // names of the structures segmented
  std::string labels;                   // standard base64 of a NIfTI-1 file
  friend bool operator==(const SegmentationResult&, const SegmentationResult&) = default;
};

json::Result<SegmentationResult> segmentation_result_from_value(const json::Value& v);

// True when `model` has at most 200 UTF-16 code units, `seconds` is finite, `structures`
// holds 1 to 200 names (repeats counted) and each is one of `structure_names` (the
// segmentation's structure table), and `labels` passes `check_label_text`. The counts of
// names and of label bytes are those of a saved segmentation, whose archive check
// refuses more: a reply beyond them would be saved and then stop its workspace's
// restore.
bool check_segmentation_result(const SegmentationResult& result,
                               std::span<const std::string_view> structure_names);

// What the segmentation says when the reply does not read or fails the check.
inline constexpr std::string_view unexpected_segmentation_result =
    "The segmentation service returned an unexpected result.";

}  // namespace lumivane::services

namespace lumivane::json {

template <>
struct Record<services::SegmentationResult> {
  using R = services::SegmentationResult;
  static constexpr std::string_view name = "SegmentationResult";
  static constexpr auto fields =
      std::tuple{field("model", &R::model), field("seconds", &R::seconds),
                 field("structures", &R::structures), field("labels", &R::labels)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::SegmentationResult);
