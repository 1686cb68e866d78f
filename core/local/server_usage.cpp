/*
 * Keeps the last-use time under a lock and the number of leases in an atomic, and lets leases
 * update both as they are taken and dropped.
 */
#include "core/local/server_usage.h"

#include <utility>

namespace lumivane::core::local {

SteadyClock::time_point ServerUsage::last_use() const {
  const core::runtime::GuardedLock lock(mutex_);
  return last_use_;
}

void ServerUsage::set_last_use(SteadyClock::time_point when) {
  const core::runtime::GuardedLock lock(mutex_);
  last_use_ = when;
}

SteadyClock::duration ServerUsage::idle_time(SteadyClock::time_point now) const {
  const SteadyClock::time_point last = last_use();
  return now > last ? now - last : SteadyClock::duration::zero();
}

ServerLease::ServerLease(std::shared_ptr<ServerUsage> usage) : usage_(std::move(usage)) {
  usage_->in_use_.fetch_add(1);
  usage_->set_last_use(SteadyClock::now());
}

ServerLease& ServerLease::operator=(ServerLease&& other) noexcept {
  if (this != &other) {
    // The lease held so far is given back first; the move then leaves `other` empty, so its
    // destructor subtracts nothing.
    release();
    usage_ = std::move(other.usage_);
  }
  return *this;
}

ServerLease::~ServerLease() {
  release();
}

void ServerLease::release() {
  if (!usage_) return;
  // The time is set before the count drops, so whoever sees the count reach 0 also finds the fresh
  // time.
  usage_->set_last_use(SteadyClock::now());
  usage_->in_use_.fetch_sub(1);
  usage_.reset();
}

}  // namespace lumivane::core::local
