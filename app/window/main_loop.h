#pragma once

// The GTK main loop as the rest of the window sees it: a queue of jobs that the main
// thread runs in the order they were posted.

#include <memory>
#include <utility>

#include "core/runtime/executor.h"

namespace lumivane::app::window {

// Queues `job` on the main loop from any thread, behind what is already queued there. A
// job that never runs (the loop ended first) is destroyed without running.
void post_to_main_loop(core::runtime::Job job);

// A shared `T` that is destroyed on the main loop, whichever thread lets go of it last:
// for holders of GTK's and WebKit's objects, which only the main thread may release. The
// last holder is often a worker, done with the call whose answer it posted.
template <class T, class... Args>
std::shared_ptr<T> make_main_loop_shared(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...),
                            [](T* held) { post_to_main_loop([held] { delete held; }); });
}

}  // namespace lumivane::app::window
