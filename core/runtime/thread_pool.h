#pragma once

// A pool of threads that run posted jobs in the order they were posted. It keeps at
// least `min_threads` threads, starts another whenever a job arrives and no thread is
// idle (up to `max_threads`), and lets threads beyond the minimum go after they have
// been idle for `idle_timeout`. So a pool with min = max is fixed, and one with min 0 is
// elastic: it costs nothing while nothing runs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/executor.h"

namespace lumivane::core::runtime {

class ThreadPool final : public Executor {
 public:
  struct Options {
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;  // at least 1
    std::chrono::milliseconds idle_timeout{10'000};
    std::size_t max_queued = 0;  // jobs waiting for a thread; 0 for no limit
  };

  explicit ThreadPool(Options options);
  // Runs the jobs already queued, then waits for every thread to end.
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A job that throws is ended there: its exception goes no further than a line on
  // standard error. Refuses a job while stopping, when `max_queued` jobs already wait, or when the pool
  // has no thread and none can be started.
  bool post(Job job) override;

  std::size_t thread_count() const;

  // Joins the threads that have left for want of work. They run no job any more, so the
  // wait is short; the threads still in the pool go on. A pool that is never destroyed
  // calls it at the process's end, when nothing else would join them.
  void join_left_threads();

 private:
  // Starts one thread; the caller holds the mutex. False when the system refuses.
  bool start_thread();
  void work();
  // Joins the threads that have left; the caller holds the mutex.
  void join_left();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // jobs queued, or stopping
  std::condition_variable stopped_;  // the last thread ended
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  // Every thread not yet joined, and those of them that have left their loop.
  std::map<std::thread::id, std::thread> handles_;
  std::vector<std::thread::id> left_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace lumivane::core::runtime
