/*
 * Carries out single steps on the assistant's slots, and registers stopping and resetting as
 * followers of the AI setup, which can then call them as plain functions.
 */
#include "app/assistant/assistant_commands.h"

#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"

namespace lumivane::app {

void chat_stop(AppState& state) {
  state.assistant->chat_job.stop_job();
}

void reset_conversation(AppState& state) {
  core::runtime::GuardedLock lock(state.assistant->conversation_mutex);
  // A turn that began at generation 4 then finds 5 and does not store its conversation over the
  // emptied one.
  state.assistant->conversation_generation.fetch_add(1);
  state.assistant->conversation = core::assistant::Conversation{};
}

void viewer_ready(AppState& state) {
  state.assistant->viewer_ready.set();
}

void install_chat_ai_followers(AppState& state) {
  state.ai_setup->followers.stop_chat = chat_stop;
  state.ai_setup->followers.reset_conversation = reset_conversation;
}

}  // namespace lumivane::app
