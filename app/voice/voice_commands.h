#pragma once

// The voice commands whose whole work is one step on voice mode's slots.

#include "app/base/app_handle.h"
#include "app/base/app_state.h"

namespace lumivane::app {

// Stores the busy flag of voice mode.
void voice_set_busy(AppState& state, bool busy);

// Stops the running voice session, if any, and tells the page that voice mode is off
// (level 0, no interim text, phase off), also when none ran. Never fails.
void stop_voice_session(AppHandle& app, AppState& state);

}  // namespace lumivane::app
