#include "app/assistant/assistant_commands.h"

#include "app/assistant/assistant_slots.h"

namespace lumivane::app {

void chat_stop(AppState& state) {
  std::lock_guard lock(state.assistant->chat_mutex);
  if (state.assistant->chat_stop) (*state.assistant->chat_stop)->store(true);
}

void reset_conversation(AppState& state) {
  state.assistant->conversation_generation.fetch_add(1);
  std::lock_guard lock(state.assistant->conversation_mutex);
  state.assistant->conversation = core::assistant::Conversation{};
}

void viewer_ready(AppState& state) {
  state.assistant->viewer_ready.set();
}

}  // namespace lumivane::app
