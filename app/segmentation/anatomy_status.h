#pragma once

// The "anatomy-status" event of the segmentation and screening runs, and the status
// sinks the runs report their progress through.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/failure/failure.h"
#include "core/segmentation/status_sink.h"
#include "protocol/events/status.h"

namespace lumivane::app {

// A run's progress line; none says the run has ended.
void emit_anatomy_status(AppHandle& app, const std::string& series_id, events::AnalysisKind kind,
                         std::optional<std::string> text);

using core::segmentation::StatusSink;

// Emits each text as the status of `series_id` with `kind`. `app` must outlive the sink.
StatusSink anatomy_status_sink(AppHandle& app, std::string series_id, events::AnalysisKind kind);

}  // namespace lumivane::app
