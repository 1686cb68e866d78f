#pragma once

// How much a local server is used: the number of leases not yet dropped and when it was
// last taken or released. The idle watchdog and the memory room go by these two values.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::local {

using SteadyClock = std::chrono::steady_clock;

class ServerUsage {
 public:
  explicit ServerUsage(SteadyClock::time_point last_use) : last_use_(last_use) {}

  std::uint64_t in_use() const { return in_use_.load(); }
  SteadyClock::time_point last_use() const;
  void set_last_use(SteadyClock::time_point when);
  // `now` minus last use; zero when last use lies after `now`.
  SteadyClock::duration idle_time(SteadyClock::time_point now) const;

 private:
  friend class ServerLease;
  std::atomic<std::uint64_t> in_use_{0};
  mutable core::runtime::GuardedMutex mutex_;  // never held across a wait
  SteadyClock::time_point last_use_ LUMIVANE_GUARDED_BY(mutex_);
};

// Marks a server as in use while it lives: taking it adds 1 to in use and sets last use
// to now; dropping it sets last use to now, then subtracts 1. It refers to the usage
// record only, so it outlives a server that has been stopped without harm.
class ServerLease {
 public:
  explicit ServerLease(std::shared_ptr<ServerUsage> usage);
  ServerLease(ServerLease&& other) noexcept = default;
  ServerLease& operator=(ServerLease&& other) noexcept;
  ServerLease(const ServerLease&) = delete;
  ServerLease& operator=(const ServerLease&) = delete;
  ~ServerLease();

 private:
  void release();
  std::shared_ptr<ServerUsage> usage_;
};

}  // namespace lumivane::core::local
