#pragma once

// The `orvex_screen` command: refused in local mode, it registers the screening as a
// remote job, runs the screening of core/orvex as blocking work and sends the closing
// status.

#include <expected>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/services/analysis_results.h"

namespace lumivane::app {

inline constexpr std::string_view kOpenAbdominalSeries = "Open an abdominal CT series first.";
inline constexpr std::string_view kOrvexOffInLocalMode =
    "ORVEX runs only as a cloud service; it is off in local mode.";

core::runtime::Task<std::expected<services::ScreenEntryResult, std::string>> orvex_screen(
    AppHandle& app, std::string seriesId);

}  // namespace lumivane::app
