#pragma once

// The `anatomy_segment` command: it chooses the backend (the remote service, or the
// TotalSegmentator server on this computer), registers the job, runs the segmentation of
// core/segmentation as blocking work and sends the closing status; and `anatomy_cancel`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/services/analysis_results.h"

namespace lumivane::app {

inline constexpr std::string_view kOpenSeriesFirst = "Open a CT or spine MRI series first.";

core::runtime::Task<std::expected<services::SegmentationEntryResult, std::string>> anatomy_segment(
    AppHandle& app, std::string seriesId, std::vector<std::string> structures);

// Cancels every anatomy job.
void anatomy_cancel(AppState& state);

}  // namespace lumivane::app
