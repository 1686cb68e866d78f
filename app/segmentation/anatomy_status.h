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
#include "protocol/events/status.h"

namespace lumivane::app {

// A run's progress line; none says the run has ended.
void emit_anatomy_status(AppHandle& app, const std::string& series_id, events::AnalysisKind kind,
                         std::optional<std::string> text);

using StatusSink = std::function<void(const std::string&)>;

// What a segmentation or screening that was stopped answers.
inline constexpr std::string_view kSegmentationCancelled = "Cancelled.";

// The page's answer of a run that has ended: its result, "Cancelled." for a stopped run,
// or the failure's sentence. `outcome` is what the run's blocking work gave (its own
// failure outside, the run's inside).
template <class T>
std::expected<T, std::string> anatomy_run_answer(
    std::expected<std::expected<T, core::Failure>, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) {
    if (outcome->error().kind == core::FailureKind::stopped)
      return std::unexpected(std::string(kSegmentationCancelled));
    return std::unexpected(std::move(outcome->error().message));
  }
  return std::move(**outcome);
}

// Emits each text as the status of `series_id` with `kind`. `app` must outlive the sink.
StatusSink anatomy_status_sink(AppHandle& app, std::string series_id, events::AnalysisKind kind);

}  // namespace lumivane::app
