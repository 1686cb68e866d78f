#pragma once

// The assistant's commands whose whole work is one step on its slots.

#include "app/base/app_state.h"

namespace lumivane::app {

// Sets the stop flag of the running chat turn, if one runs; the flag stays in its slot.
void chat_stop(AppState& state);
// Sets the viewer-ready signal and wakes everything waiting for it.
void viewer_ready(AppState& state);

}  // namespace lumivane::app
