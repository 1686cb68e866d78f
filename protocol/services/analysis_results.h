#pragma once

// The answers of the commands that run or list segmentations and screenings. Written
// only; every key is always written.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/services/orvex.h"
#include "protocol/workspace/segmentation.h"

namespace lumivane::services {

// The saved results of the current workspace, each list in stored order.
struct SavedAnalyses {
  std::vector<workspace::Segmentation> segmentations;
  std::vector<OrvexScreen> orvexScreens;
};

// `cached` is true when the result was taken from the saved results instead of a run.
struct ScreenEntryResult {
  OrvexScreen entry;
  bool cached = false;
};

struct SegmentationEntryResult {
  workspace::Segmentation entry;
  bool cached = false;
};

std::string serialize_saved_analyses(const SavedAnalyses& analyses);
std::string serialize_screen_entry_result(const ScreenEntryResult& result);
std::string serialize_segmentation_entry_result(const SegmentationEntryResult& result);

}  // namespace lumivane::services

namespace lumivane::json {

template <>
struct Record<services::SavedAnalyses> {
  using R = services::SavedAnalyses;
  static constexpr std::string_view name = "SavedAnalyses";
  static constexpr auto fields = std::tuple{field("segmentations", &R::segmentations),
                                            field("orvexScreens", &R::orvexScreens)};
};

template <>
struct Record<services::ScreenEntryResult> {
  using R = services::ScreenEntryResult;
  static constexpr std::string_view name = "ScreenEntryResult";
  static constexpr auto fields = std::tuple{field("entry", &R::entry), field("cached", &R::cached)};
};

template <>
struct Record<services::SegmentationEntryResult> {
  using R = services::SegmentationEntryResult;
  static constexpr std::string_view name = "SegmentationEntryResult";
  static constexpr auto fields = std::tuple{field("entry", &R::entry), field("cached", &R::cached)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::SavedAnalyses);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::ScreenEntryResult);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::SegmentationEntryResult);
