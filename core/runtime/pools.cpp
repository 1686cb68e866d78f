#include "core/runtime/pools.h"

#include <algorithm>
#include <thread>

namespace lumivane::core::runtime {

namespace {

// At the process's end, joins the threads that have already left a pool: otherwise the
// last of them would never be joined, since only a later thread's start joins them.
struct JoinLeftAtExit {
  ThreadPool& pool;
  ~JoinLeftAtExit() { pool.join_left_threads(); }
};

}  // namespace

// Never destroyed: a task may still run when the process ends, and nothing should wait
// for it then.
ThreadPool& worker_pool() {
  static ThreadPool* pool = [] {
    const std::size_t n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    return new ThreadPool({.min_threads = n, .max_threads = n});
  }();
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(
      {.min_threads = 0, .max_threads = 64, .idle_timeout = std::chrono::seconds(10)});
  static const JoinLeftAtExit join_left{*pool};
  return *pool;
}

}  // namespace lumivane::core::runtime
