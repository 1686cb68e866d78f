#pragma once

// The report generation's slot: the running generation, if any, and the way to the
// model that drafts reports.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/ai/model_client.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::app {

class AppHandle;

// The running report generation: its number (unique in the process) and stop flag.
struct ReportRun {
  std::uint64_t generation = 0;
  runtime::StopFlag stop;
};

// The model that drafts a report, and the model id its requests name.
struct ReportModel {
  core::ai::ModelClientHandle client;
  std::string model;
};

// Opens the model for one generation, or answers the sentence that says why it cannot.
using OpenReportModel =
    std::function<runtime::Task<std::expected<ReportModel, std::string>>(AppHandle& app)>;

struct ReportSlot {
  std::mutex mutex;
  std::optional<ReportRun> run;
  // Replaces the configured review-and-report provider when set (tests point it at a
  // model server of their own). Read under `mutex`.
  OpenReportModel open_model;
};

}  // namespace lumivane::app
