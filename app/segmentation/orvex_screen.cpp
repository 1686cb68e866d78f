/*
 * Takes one screening from its checks to the page's answer. Refusals come before the job is
 * registered, so they leave no job behind and send no closing status. After that the coroutine
 * waits for the blocking run, drops the handle, sends the closing status and returns the answer.
 */
#include "app/segmentation/orvex_screen.h"

#include <utility>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/segmentation/anatomy_status.h"
#include "app/settings/settings.h"
#include "core/net/policy.h"
#include "core/orvex/screening_run.h"

namespace lumivane::app {

core::runtime::Task<std::expected<services::ScreenEntryResult, std::string>> orvex_screen(
    AppHandle& app, std::string seriesId) {
  auto ready = ready_state(app, "orvex_screen");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  auto series = core::library::find_series(*state.library, seriesId);
  if (!series) co_return std::unexpected(std::string(kOpenAbdominalSeries));
  if (core::net::local_mode_on()) co_return std::unexpected(std::string(kOrvexOffInLocalMode));
  const auto config = core::orvex::read_orvex_config(collect_effective_settings(state));

  // Registered as remote, so `stop_remote_anatomy_jobs` reaches it too.
  auto registered = register_anatomy_job(*state.anatomy_jobs, true);
  if (!registered) co_return std::unexpected(std::string(kClosingText));
  AnatomyJobHandle job = std::move(*registered);
  core::orvex::ScreeningContext context{
      *state.library, *state.frame_cache, config,
      anatomy_status_sink(app, seriesId, events::AnalysisKind::orvex)};
  // The work captures by reference: `context`, `series` and `job` must stay in this coroutine
  // until the await below has ended.
  auto running = run_anatomy_job(
      job, [&] { return core::orvex::run_orvex_screen(context, *series, job.cancel()); });
  auto outcome = co_await running;

  { AnatomyJobHandle ended = std::move(job); }
  // Sent for success, failure and stop alike, once the job has left the list.
  emit_anatomy_status(app, seriesId, events::AnalysisKind::orvex, std::nullopt);
  co_return anatomy_run_answer(std::move(outcome));
}

}  // namespace lumivane::app
