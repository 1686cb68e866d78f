/*
 * Hands out mutexes by key from one table shared by the whole process. Handles and guards both own
 * the mutex, while the table only observes it, so a guard keeps its key's lock findable after the
 * handle is gone.
 */
#include "core/local/named_lock.h"

#include <chrono>
#include <map>

namespace lumivane::core::local {

namespace {

struct LockRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::timed_mutex>> locks;

  void purge() {
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  }
};

LockRegistry& lock_registry() {
  static LockRegistry r;
  return r;
}

}  // namespace

NamedLockGuard::~NamedLockGuard() {
  // A moved-from guard has an empty pointer and has nothing to unlock.
  if (mutex_) mutex_->unlock();
}

std::optional<NamedLockGuard> NamedLock::lock(const std::atomic<bool>& stop) const {
  while (!stop.load()) {
    if (mutex_->try_lock_for(std::chrono::milliseconds(50))) return NamedLockGuard(mutex_);
  }
  return std::nullopt;
}

std::optional<NamedLockGuard> NamedLock::try_lock() const {
  if (mutex_->try_lock()) return NamedLockGuard(mutex_);
  return std::nullopt;
}

NamedLock named_lock(const std::string& key) {
  LockRegistry& r = lock_registry();
  std::lock_guard lock(r.mutex);
  r.purge();
  // Look-up and creation happen under the registry's mutex, so two callers with a new key cannot
  // end up with different locks.
  std::weak_ptr<std::timed_mutex>& slot = r.locks[key];
  std::shared_ptr<std::timed_mutex> mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::timed_mutex>();
    slot = mutex;
  }
  return NamedLock(std::move(mutex));
}

std::size_t named_lock_count() {
  LockRegistry& r = lock_registry();
  std::lock_guard lock(r.mutex);
  r.purge();
  return r.locks.size();
}

}  // namespace lumivane::core::local
