#pragma once

// The assistant's commands whose whole work is one step on its slots.

#include "app/base/app_state.h"

namespace lumivane::app {

// Sets the stop flag of the running chat turn, if one runs; the flag stays in its slot.
void chat_stop(AppState& state);
// Starts a new conversation: one more generation, then the conversation emptied. Does
// not look at a running turn.
void reset_conversation(AppState& state);
// Sets the viewer-ready signal and wakes everything waiting for it.
void viewer_ready(AppState& state);
// Lets a change of the AI setup stop the chat turn and reset the conversation.
void install_chat_ai_followers(AppState& state);

}  // namespace lumivane::app
