#include "app/report/report_commands.h"

#include "app/ai/ai_setup_slot.h"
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

void install_report_ai_follower(AppState& state) {
  state.ai_setup->followers.stop_cloud_work.push_back(report_stop);
}

}  // namespace lumivane::app
