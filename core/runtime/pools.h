#pragma once

// The process's two pools for background work, each made on first use and kept until
// the process ends (their threads end with it; nothing waits for one still in a pool):
//   - the worker pool runs tasks: command bodies that answer later, and other short
//     asynchronous steps. A task never sits on a worker while it waits: it awaits its
//     dialog or its blocking work (task.h) and is resumed on a worker afterwards.
//   - the blocking pool runs long file work (imports, exports, removals) and anything
//     else that blocks; it grows as work arrives and shrinks when idle.
// The data-parallel pool that shares out loops is a third, of its own.

#include "core/runtime/thread_pool.h"

namespace lumivane::core::runtime {

// Fixed: one thread per hardware thread, at least two.
ThreadPool& worker_pool();
// Elastic: up to 64 threads, each leaving after 10 seconds without work.
ThreadPool& blocking_pool();

}  // namespace lumivane::core::runtime
