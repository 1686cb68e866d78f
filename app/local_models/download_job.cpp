/*
 * Carries one pack's download from its claimed slot to its last event. `start_download_job` puts
 * the coroutine `run_download_job` in the slot; that runs the install as blocking work, and each
 * progress report passes through `report_download_progress` into the pack's entry and on to the
 * page. The entry is the shared state: it is changed through `DownloadJobs::update`, under its
 * lock, and the copy this answers is sent once the lock is free. The entry's `running` flag
 * settles who records the end: the coroutine clears it, and the `settle` callback steps in for an
 * escaped exception only while it is still set.
 */
#include "app/local_models/download_job.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "app/base/app_state.h"
#include "app/local_models/local_models_status.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/local/hardware.h"
#include "core/local/pack_job.h"
#include "core/runtime/pools.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace {

namespace local_core = core::local;
using Update = local_core::ProgressUpdate;

// Pads to two digits: 5 gives "05", 42 gives "42". The callers pass remainders below 60, so the
// result has exactly two.
std::string two_digits(std::uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// When `LOCAL_ASSISTANT` is unset, the first assistant pack downloaded becomes it.
void choose_if_none_chosen(AppState& state, const local_core::Pack& pack) {
  if (pack.kind != local_core::PackKind::assistant) return;
  // An unset setting and an empty one both count as no choice; a choice already made is left as it
  // is.
  if (!effective_plain_setting(state, "LOCAL_ASSISTANT").value_or("").empty()) return;
  (void)store_setting(state, "LOCAL_ASSISTANT", pack.id);
}

}  // namespace

std::string format_job_duration(std::uint64_t seconds) {
  const std::uint64_t hours = seconds / 3600;
  // The second remainder takes the full hours out again: 3725 s are 62 minutes, so 1 hour, 2
  // minutes and 5 seconds, written "1:02:05". The first field is not padded, so 65 s give "1:05".
  const std::uint64_t minutes = seconds / 60 % 60;
  if (hours == 0) return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60);
  return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds % 60);
}

void emit_local_models_progress(AppHandle& app, const std::string& pack_id,
                                const local::DownloadJob& job) {
  app.emit(
      events::serialize_local_models_progress_event(events::kLocalModelsProgress, {pack_id, job}));
}

void report_download_progress(DownloadProgressSink& sink, const Update& update) {
  AppState* state = sink.app->state();
  if (state == nullptr) return;
  DownloadJobs& jobs = state->local_runtime->download_jobs;
  const SteadyTime now = jobs.now();
  // Only byte counts are held back. With the last emission at 1000 ms, a count at 1200 ms is
  // dropped and one at 1250 ms passes. A change of step passes at once and restarts the interval
  // for the counts after it.
  if (update.kind == Update::Kind::Downloading &&
      (now < sink.last_emission || now - sink.last_emission < kProgressInterval)) {
    return;
  }
  sink.last_emission = now;
  const auto job = jobs.update(sink.pack_id, [&update](DownloadJobEntry& entry, SteadyTime) {
    local::DownloadJob& j = entry.job;
    j.detail = update.detail;
    switch (update.kind) {
      case Update::Kind::Downloading:
        j.phase = local::DownloadPhase::downloading;
        j.done = update.done;
        j.total = update.total;
        j.bytesPerSec = update.bytesPerSec;
        break;
      case Update::Kind::Verifying:
        // The byte counts stay as they were last recorded, since this update's own are not taken
        // over.
        j.phase = local::DownloadPhase::verifying;
        break;
      case Update::Kind::Installing:
        j.phase = local::DownloadPhase::installing;
        // The final byte count may have been dropped by the interval, which would leave `done`
        // short of `total`.
        j.done = j.total;
        break;
    }
  });
  // None when the pack has no entry, and then nothing is sent.
  if (job) emit_local_models_progress(*sink.app, sink.pack_id, *job);
}

core::runtime::Task<void> run_download_job(AppHandle& app, local::Pack pack,
                                           core::runtime::StopFlag stop) {
  co_await core::runtime::resume_on{core::runtime::worker_pool()};
  AppState* state = app.state();
  if (state == nullptr) co_return;
  LocalRuntimeSlot& runtime = *state->local_runtime;
  const local_core::ModelStore store = local_core::resolve_models_location(state->data_dir);

  local_core::Outcome outcome;
  auto client = runtime.download_client();
  if (!client) {
    // A client that cannot be made becomes a failed outcome rather than an early return, so that
    // the code below still clears `running`; otherwise the pack could not be downloaded again.
    outcome = local_core::Outcome::failed(core::FailureKind::internal, std::move(client.error()));
  } else {
    // The first byte count always passes.
    DownloadProgressSink sink{&app, pack.id, runtime.download_jobs.now() - std::chrono::seconds(1)};
    // The work borrows `sink`, `store` and `pack` by reference. They live in the coroutine, and
    // the block holding `sink` is not left before `work` has been awaited.
    auto work = core::runtime::run_blocking([&]() {
      const local_core::PackJob job{store,
                                    *runtime.catalog,
                                    pack,
                                    store.modelsDir,
                                    *stop,
                                    *client,
                                    [&sink](const Update& u) { report_download_progress(sink, u); },
                                    *runtime.download_hosts,
                                    runtime.free_space};
      return local_core::run_pack_install(job);
    });
    auto ran = co_await work;
    // Two layers of failure: `ran` has no value when the blocking call itself failed; otherwise
    // the outcome inside tells how the install ended.
    outcome =
        ran ? std::move(*ran)
            : local_core::Outcome::failed(core::FailureKind::internal, std::move(ran.error()));
  }

  bool found = false;
  const auto job = runtime.download_jobs.update(pack.id, [&](DownloadJobEntry& entry, SteadyTime now) {
    found = true;
    // Cleared in the same locked step that writes the final phase, so no reader sees one without
    // the other. From here on a new download may replace the entry, so the rest works with the
    // copy in `job`.
    entry.running = false;
    local::DownloadJob& j = entry.job;
    switch (outcome.kind) {
      case local_core::Outcome::Kind::success:
        j.phase = local::DownloadPhase::done;
        j.error.reset();
        j.done = j.total;
        j.detail = "Downloaded and checked in " +
                   format_job_duration(whole_seconds(entry.started, now)) + ".";
        break;
      case local_core::Outcome::Kind::stopped:
        j.phase = local::DownloadPhase::cancelled;
        j.error.reset();
        break;
      case local_core::Outcome::Kind::failed:
        j.phase = local::DownloadPhase::failed;
        j.error = outcome.failure.message;
        break;
    }
  });
  if (!found || !job) co_return;

  // Before the events at the end, so that a page that reads the status on receiving them finds the
  // new choice.
  if (outcome.ok()) choose_if_none_chosen(*state, pack);
  // Indexes the names by the enumerator's value, so the two must keep the same order.
  const std::string phase(json::EnumNames<local::DownloadPhase>::names[static_cast<std::size_t>(job->phase)]);
  const std::string error = job->error ? ": " + *job->error : "";
  std::fprintf(stderr, "local model %s: %s after %llu s%s\n", pack.id.c_str(), phase.c_str(),
               static_cast<unsigned long long>(job->elapsedSecs), error.c_str());
  // Awaited before the final events, so that the folder's size is renewed by then; a failed
  // measurement does not hold them back.
  auto measuring = core::runtime::run_blocking([state] { remeasure_models_folder(*state); });
  (void)co_await measuring;
  emit_local_models_progress(app, pack.id, *job);
  app.emit(events::make_event(events::kAiSetupChanged));
}

void start_download_job(AppHandle& app, AppState& state, const local::Pack& pack,
                        core::runtime::StopFlag stop) {
  DownloadJobs& jobs = state.local_runtime->download_jobs;
  // Shared by both callbacks: `settle` fills it and `ended` reads it. It stays empty unless
  // `settle` itself marked the entry as failed.
  auto failed = std::make_shared<std::optional<local::DownloadJob>>();
  jobs.slot(pack.id).start(
      stop, run_download_job(app, pack, stop),
      {.settle =
           [&jobs, pack_id = pack.id, failed](std::optional<core::Failure> escaped) {
             if (!escaped) return;
             bool marked = false;
             auto job = jobs.update(pack_id, [&](DownloadJobEntry& entry, SteadyTime) {
               if (!entry.running) return;  // it has recorded, and sent, its end
               marked = true;
               entry.running = false;
               entry.job.phase = local::DownloadPhase::failed;
               entry.job.error = escaped->message;
             });
             // Without `marked`, an exception thrown after the job had recorded its end would pass
             // that copy on to be sent as if it had just failed.
             if (marked) *failed = std::move(job);
           },
       .ended =
           [&app, pack_id = pack.id, failed] {
             if (*failed) emit_local_models_progress(app, pack_id, **failed);
           }});
}

}  // namespace lumivane::app
