#pragma once

// The voice commands whose whole work is one step on voice mode's slots.

#include "app/base/app_state.h"

namespace lumivane::app {

// Stores the busy flag of voice mode.
void voice_set_busy(AppState& state, bool busy);

}  // namespace lumivane::app
