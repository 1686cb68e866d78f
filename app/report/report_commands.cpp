#include "app/report/report_commands.h"

#include <utility>

#include "app/report/report_slot.h"

namespace lumivane::app {

void report_stop(AppState& state) {
  std::lock_guard lock(state.report_run->mutex);
  if (!state.report_run->run) return;
  core::runtime::StopFlag stop = std::move(state.report_run->run->stop);
  state.report_run->run.reset();
  stop->store(true);
}

}  // namespace lumivane::app
