#include "app/assistant/assistant_commands.h"

namespace lumivane::app {

void chat_stop(AppState& state) {
  std::lock_guard lock(state.assistant.chat_mutex);
  if (state.assistant.chat_stop) (*state.assistant.chat_stop)->store(true);
}

void viewer_ready(AppState& state) {
  state.assistant.viewer_ready.set();
}

}  // namespace lumivane::app
