#pragma once

// A mutex that lets its waiters in first come, first served, and whose holder may keep
// it across long waits (a server start holds its slot until the server answers). A
// waiter may give up: its wait looks at a stop flag every 50 ms, and a waiter that gives
// up leaves the queue without blocking those behind it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::runtime {

class FifoMutex;

// Holds a `FifoMutex` while it lives; moving hands the hold on.
class LUMIVANE_SCOPED_CAPABILITY FifoGuard {
 public:
  // Waits for `mutex` behind everyone who asked earlier.
  explicit FifoGuard(FifoMutex& mutex) LUMIVANE_ACQUIRE(mutex);
  FifoGuard(FifoGuard&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
  FifoGuard& operator=(FifoGuard&& other) noexcept;
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  ~FifoGuard() LUMIVANE_RELEASE();

 private:
  friend class FifoMutex;
  explicit FifoGuard(FifoMutex* mutex) : mutex_(mutex) {}
  FifoMutex* mutex_;
};

class LUMIVANE_CAPABILITY("mutex") FifoMutex {
 public:
  // Waits for the mutex behind everyone who asked earlier. A `FifoGuard` made from the
  // mutex does the same where the analysis is to see what the hold guards.
  FifoGuard lock();
  // The same, unless `stop` is set first (looked at every 50 ms): none then, and the
  // waiter's turn passes to the next in line.
  std::optional<FifoGuard> lock(const std::atomic<bool>& stop);

  // How many callers have asked for the mutex so far: for tests that line waiters up.
  std::uint64_t callers();

 private:
  friend class FifoGuard;
  void wait_turn();
  void unlock();
  // Skips the tickets of waiters that gave up; called with `mutex_` held.
  void advance();

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // the ticket the next caller draws
  std::uint64_t serving_ = 0;      // the ticket whose holder has the mutex, or may take it
  std::set<std::uint64_t> abandoned_;  // tickets of waiters that gave up before their turn
};

}  // namespace lumivane::core::runtime
