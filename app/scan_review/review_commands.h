#pragma once

// The scan review's commands: start, resume, pause and watch a review.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/json/json.h"
#include "protocol/scan_review/checkpoint.h"
#include "protocol/scan_review/records.h"
#include "protocol/scan_review/start_result.h"
#include "protocol/scan_review/status.h"

namespace lumivane::app {

struct AppState;

// The answer of `review_resume`.
struct ReviewResumeResult {
  bool resumed = true;
  std::uint64_t completed = 0;  // the checkpoint's cursor
  std::uint64_t total = 0;      // its number of targets
};

// Lets an update wait while a review is busy.
void install_scan_review_guard(AppState& state);
// Lets local mode, when it turns on, stop the review.
void install_scan_review_ai_follower(AppState& state);

core::runtime::Task<std::expected<scan_review::ReviewStartResult, std::string>> review_start(
    AppHandle& app, scan_review::ReviewOptions options, std::string seriesId, bool replacePrevious);
core::runtime::Task<std::expected<ReviewResumeResult, std::string>> review_resume(AppHandle& app);
std::expected<void, std::string> review_pause(AppHandle& app);
std::expected<scan_review::ReviewProgress, std::string> review_status(AppHandle& app);
std::expected<scan_review::ReviewStatusSummary, std::string> review_tool_status(AppHandle& app);
// The stored checkpoint, or null; one that would not write as it reads is refused with
// "Invalid data: ...".
std::expected<std::optional<scan_review::ScanReview>, std::string> review_checkpoint(
    AppState& state);

}  // namespace lumivane::app

namespace lumivane::json {

template <>
struct Record<app::ReviewResumeResult> {
  using R = app::ReviewResumeResult;
  static constexpr std::string_view name = "ReviewResumeResult";
  static constexpr auto fields = std::tuple{
      field("resumed", &R::resumed), field("completed", &R::completed), field("total", &R::total)};
};

}  // namespace lumivane::json
