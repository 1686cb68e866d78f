#pragma once

// AI report generation: the report's template and dictated observations go to the
// provider configured for reviews and reports, and the finished report text comes back.
// Nothing is stored here; the page keeps the text in its report. One generation runs at
// a time: a new one stops the one before, and `report_stop` stops the running one.

#include <expected>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/workspace/report.h"

namespace lumivane::app {

inline constexpr std::string_view kChooseTemplateFirst = "Choose a report template first.";
inline constexpr std::string_view kAddObservationFirst = "Add at least one observation first.";
inline constexpr std::string_view kReportNotWritten = "AI could not write the report. Try again.";
inline constexpr std::string_view kReportStopped = "Report generation was stopped.";
inline constexpr std::string_view kReportCallCancelled = "Cancelled.";

// The report text drafted for `report`. Refuses, in this order: templates that cannot be
// loaded, no template or an unknown one, no observations, a provider that cannot be
// opened (its own sentence); then registers itself, stopping the generation before it,
// and fails with "Invalid report request." for a text beyond its limits, with the
// provider's sentence, or with "AI could not write the report. Try again." for a reply
// that is not complete or holds no text. Once stopped, any failure reads "Report
// generation was stopped."; a reply that came before the stop is still answered.
core::runtime::Task<std::expected<std::string, std::string>> report_generate(
    AppHandle& app, workspace::Report report);

}  // namespace lumivane::app
