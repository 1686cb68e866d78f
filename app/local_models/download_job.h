#pragma once

// The task that one download command starts for a pack: it downloads and installs the
// pack's parts, records each step in the pack's entry of the download jobs and tells the
// page through "local-models-progress" (at most one byte count every 250 ms, every
// change of step, and always the end). A successful assistant pack becomes the local
// assistant when none was chosen yet.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "app/local_models/download_jobs.h"
#include "core/local/download.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/local/catalog.h"
#include "protocol/local/status.h"

namespace lumivane::app {

struct AppState;

// A running download's byte counts closer together than this are not shown.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// Where the progress of one job goes. Its calls come one after another.
struct DownloadProgressSink {
  AppHandle* app = nullptr;
  std::string pack_id;
  SteadyTime last_emission;
};

// Records `update` in the pack's entry and sends it, unless it is a byte count less than
// 250 ms after the last one sent (or at a time the clock reads earlier).
void report_download_progress(DownloadProgressSink& sink, const core::local::ProgressUpdate& update);

void emit_local_models_progress(AppHandle& app, const std::string& pack_id,
                                const local::DownloadJob& job);

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string format_job_duration(std::uint64_t seconds);

// The job itself, on the worker pool, with the entry's stop flag.
core::runtime::Task<void> run_download_job(AppHandle& app, ::lumivane::local::Pack pack,
                                           core::runtime::StopFlag stop);

// Starts `run_download_job` in the pack's slot with `stop`, the claim `DownloadJobs::start`
// answered. A job that throws before it has recorded how it ended ends as failed, with
// the exception's sentence, and its end is sent.
void start_download_job(AppHandle& app, AppState& state, const ::lumivane::local::Pack& pack,
                        core::runtime::StopFlag stop);

}  // namespace lumivane::app
