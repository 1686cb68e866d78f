#pragma once

// The commands whose whole work is one step on a slot of the application state.

#include "app/main/app_state.h"

namespace lumivane::app {

// Sets the stop flag of the running chat turn, if one runs; the flag stays in its slot.
void chat_stop(AppState& state);
// Takes the stop flag of the running report out of its slot, if one runs, and sets it.
void report_stop(AppState& state);
// Sets the viewer-ready signal and wakes everything waiting for it.
void viewer_ready(AppState& state);
// Stores the busy flag of voice mode.
void voice_set_busy(AppState& state, bool busy);

}  // namespace lumivane::app
