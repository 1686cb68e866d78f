#pragma once

// Threads that one part of the program starts for short background work of its own (a
// sign-in's server, a probe) and owns: each is joined when the owner goes, and one that
// has ended is joined at the next start. What escapes a thread's work ends that work
// with a line on standard error, not the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lumivane::core::runtime {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  // Waits for every thread's work to end.
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs `work` on a thread of its own; false (and nothing runs) when the system refuses
  // a thread.
  [[nodiscard]] bool start(std::move_only_function<void()> work);
  // Waits until no work runs, at most `limit`; answers whether none runs.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  // Joins the threads whose work has ended; the caller holds the lock.
  void join_ended();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Entry> threads_;
  std::size_t running_ = 0;
};

}  // namespace lumivane::core::runtime
