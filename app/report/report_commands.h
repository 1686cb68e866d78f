#pragma once

// The report commands whose whole work is one step on the report slot.

#include "app/base/app_state.h"

namespace lumivane::app {

// Takes the stop flag of the running report out of its slot, if one runs, and sets it.
void report_stop(AppState& state);
// Lets local mode, when it turns on, stop the report generation.
void install_report_ai_follower(AppState& state);

}  // namespace lumivane::app
