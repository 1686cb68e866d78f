/*
 * Runs X-ray anatomy on one frame as a job that can be cancelled, and tells the page how it goes.
 * Calls that cannot run are turned away before a job exists. An accepted run borrows the library
 * and caches from the shared state, and sends its progress lines as events that carry the series
 * id. Once the work has ended, an event without text follows.
 */
#include "app/brevix/brevix_run.h"

#include <utility>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/settings/settings.h"
#include "core/brevix/brevix_run.h"
#include "core/library/study_library.h"
#include "core/net/policy.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace {

namespace bx = core::brevix;
using ::lumivane::brevix::BrevixResult;

}  // namespace

void emit_brevix_status(AppHandle& app, const std::string& series_id,
                        std::optional<std::string> text) {
  app.emit(events::serialize_brevix_status_event(
      events::kBrevixStatus, events::BrevixStatusEvent{series_id, std::move(text)}));
}

core::runtime::Task<std::expected<BrevixResult, std::string>> brevix_run(AppHandle& app,
                                                                         std::string seriesId,
                                                                         std::string sopUid,
                                                                         std::uint32_t frame) {
  auto ready = ready_state(app, "brevix_run");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  if (core::net::local_mode_on()) co_return std::unexpected(std::string(kBrevixLocalMode));
  auto series = core::library::find_series(*state.library, seriesId);
  if (!series) co_return std::unexpected(std::string(bx::kBrevixNoImage));

  auto registered = register_anatomy_job(*state.anatomy_jobs, true);
  if (!registered) co_return std::unexpected(std::string(kClosingText));
  AnatomyJobHandle job = std::move(*registered);
  const core::runtime::StopFlag cancel = job.cancel();
  // The work below refers to this context, and to the series and flag above, by reference. They
  // live in this coroutine's frame, so they last until the await has finished.
  bx::BrevixRunContext context{
      *state.library,
      *state.frame_cache,
      *state.brevix_results,
      collect_effective_settings(state),
      bx::brevix_transport(*cancel),
      [&app, seriesId](const std::string& text) { emit_brevix_status(app, seriesId, text); }};
  auto running =
      run_anatomy_job(job, [&] { return bx::run_brevix(context, *series, sopUid, frame, cancel); });
  auto outcome = co_await running;

  { AnatomyJobHandle ended = std::move(job); }
  // Sent on success and failure alike, and only after the block above has destroyed the job
  // handle.
  emit_brevix_status(app, seriesId, std::nullopt);
  co_return anatomy_run_answer(std::move(outcome));
}

bool brevix_configured(AppState& state) {
  if (core::net::local_mode_on()) return false;
  const auto url = effective_plain_setting(state, "BREVIX_URL");
  if (!url) return false;
  // An address that is set but refused by the config reader counts as not configured.
  return bx::read_brevix_config({{"BREVIX_URL", *url}}).has_value();
}

}  // namespace lumivane::app
