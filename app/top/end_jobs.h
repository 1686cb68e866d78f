#pragma once

// The end of the program's background jobs, for the shells: each running job is asked to
// stop, then each is waited for, so that none still runs (and sends events through the
// handle) once the shell lets its handle and the state go.

#include "app/base/app_state.h"

namespace lumivane::app {

void end_background_jobs(AppState& state);

}  // namespace lumivane::app
