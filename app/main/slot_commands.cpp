/*
 * Signals running work through the slots of the application state, taking the slot's mutex where a
 * stop flag is involved.
 */
#include "app/main/slot_commands.h"

namespace lumivane::app {

void chat_stop(AppState& state) {
  std::lock_guard lock(state.assistant.chat_mutex);
  if (state.assistant.chat_stop) (*state.assistant.chat_stop)->store(true);
}

void report_stop(AppState& state) {
  std::lock_guard lock(state.report_run.mutex);
  if (!state.report_run.run) return;
  // Moved out first, because the reset destroys the run that holds the flag.
  runtime::StopFlag stop = std::move(state.report_run.run->stop);
  state.report_run.run.reset();
  stop->store(true);
}

void viewer_ready(AppState& state) {
  state.assistant.viewer_ready.set();
}

void voice_set_busy(AppState& state, bool busy) {
  state.voice.busy.store(busy);
}

}  // namespace lumivane::app
