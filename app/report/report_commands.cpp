#include "app/report/report_commands.h"

#include "app/report/report_slot.h"

namespace lumivane::app {

void report_stop(AppState& state) {
  // Taken out at once; the generation ends on its own, still joined by the slot.
  core::runtime::RunningJob& job = state.report_run->job;
  const core::runtime::StopFlag stop = job.stop_flag();
  if (!stop) return;
  stop->store(true);
  job.release(stop);
}

}  // namespace lumivane::app
