#pragma once

// The GTK main loop as the rest of the window sees it: a queue of jobs that the main
// thread runs in the order they were posted.

#include "core/runtime/executor.h"

namespace lumivane::app::window {

// Queues `job` on the main loop from any thread, behind what is already queued there. A
// job that never runs (the loop ended first) is destroyed without running.
void post_to_main_loop(runtime::Job job);

}  // namespace lumivane::app::window
