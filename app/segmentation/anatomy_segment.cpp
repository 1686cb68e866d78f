/*
 * Carries one segmentation request from the page to its answer. The coroutine finds the series,
 * settles the backend, registers a job, awaits the blocking run and then closes the job before it
 * reports the end. The job list is the link to cancelling: a cancel only sets the flag that the
 * run was given, and the command still returns along its usual path.
 */
#include "app/segmentation/anatomy_segment.h"

#include <utility>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/segmentation/anatomy_status.h"
#include "app/segmentation/local_segmentation.h"
#include "app/settings/settings.h"
#include "core/local/hardware.h"
#include "core/local/pack_choice.h"
#include "core/net/policy.h"
#include "core/segmentation/segmentation_run.h"

namespace lumivane::app {

namespace {

namespace seg = core::segmentation;

struct ChosenBackend {
  seg::SegmentationBackend backend;
  bool local = false;
};

// The backend of a run with `settings`, which are pointed at this computer when the
// local server is chosen.
ChosenBackend choose_backend(AppHandle& app, AppState& state,
                             ::lumivane::settings::SettingsValues& settings) {
  const auto url = settings.find("SEGMENTATION_URL");
  const bool no_url = url == settings.end() || url->second.empty();
  // Local mode wins even over a configured URL. Otherwise an installed pack counts only when the
  // URL is missing or empty: with a URL set, a pack installed and local mode off, the run is
  // remote.
  const bool local =
      core::net::local_mode_on() ||
      (no_url && core::local::find_installed_segmentation_pack(
                     *state.local_runtime->catalog,
                     core::local::resolve_models_location(state.data_dir)) != nullptr);
  seg::SegmentationBackend backend;
  if (local) {
    // These edits reach the caller's settings too, and must come before the lambda copies them, so
    // that neither copy carries the remote service's token or task list into a local run.
    settings["SEGMENTATION_URL"] = "http://127.0.0.1";
    settings.erase("SEGMENTATION_TOKEN");
    settings.erase("SEGMENTATION_TASKS");
    backend.kind = seg::SegmentationBackend::Local{
        [&app, settings](std::vector<std::uint8_t> volume, const std::string& task,
                         const std::vector<std::string>& structures, std::uint64_t max_reply_bytes,
                         const std::atomic<bool>& cancel) {
          return run_local_segmentation(app, settings, std::move(volume), task, structures,
                                        max_reply_bytes, cancel);
        }};
  } else if (auto config = seg::read_segmentation_config(settings)) {
    // Without a readable configuration `kind` keeps its default, and the run still counts as
    // remote.
    backend.kind = seg::SegmentationBackend::Remote{seg::make_segmentation_client(*config)};
  }
  return {std::move(backend), local};
}

}  // namespace

core::runtime::Task<std::expected<services::SegmentationEntryResult, std::string>> anatomy_segment(
    AppHandle& app, std::string seriesId, std::vector<std::string> structures) {
  auto ready = ready_state(app, "anatomy_segment");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  auto series = core::library::find_series(*state.library, seriesId);
  if (!series) co_return std::unexpected(std::string(kOpenSeriesFirst));

  ::lumivane::settings::SettingsValues settings = collect_effective_settings(state);
  ChosenBackend chosen = choose_backend(app, state, settings);

  // None means that the list's jobs are already stopped, so no run starts and no status is sent.
  auto registered = register_anatomy_job(*state.anatomy_jobs, !chosen.local);
  if (!registered) co_return std::unexpected(std::string(kClosingText));
  AnatomyJobHandle job = std::move(*registered);
  seg::SegmentationContext context{
      *state.library, *state.frame_cache, std::move(settings), std::move(chosen.backend),
      anatomy_status_sink(app, seriesId, events::AnalysisKind::anatomy)};
  // The work borrows the context, series, structures and job from this coroutine's frame, so the
  // frame must last until the run has ended, which the await below ensures.
  auto running = run_anatomy_job(
      job, [&] { return seg::run_segmentation(context, *series, structures, job.cancel()); });
  auto outcome = co_await running;

  { AnatomyJobHandle ended = std::move(job); }
  // Sent after the job's handle has gone, and for success, failure and cancel alike, so the page's
  // progress line is closed whatever the outcome.
  emit_anatomy_status(app, seriesId, events::AnalysisKind::anatomy, std::nullopt);
  co_return anatomy_run_answer(std::move(outcome));
}

// Returns without waiting for the runs to end.
void anatomy_cancel(AppState& state) {
  cancel_all_anatomy_jobs(*state.anatomy_jobs);
}

}  // namespace lumivane::app
