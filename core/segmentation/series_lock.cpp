#include "core/segmentation/series_lock.h"

#include <map>
#include <memory>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::segmentation {

namespace {

struct LockMap {
  core::runtime::GuardedMutex mutex;  // around the map only, never held across a wait
  std::map<std::string, std::unique_ptr<core::runtime::FifoMutex>, std::less<>> locks
      LUMIVANE_GUARDED_BY(mutex);
};

LockMap& lock_map() {
  static LockMap* map = new LockMap;  // never destroyed: guards may outlive static teardown
  return *map;
}

// The key's mutex, made on first use; it lives as long as the process.
core::runtime::FifoMutex& mutex_of(const std::string& key) {
  LockMap& map = lock_map();
  const core::runtime::GuardedLock lock(map.mutex);
  auto& slot = map.locks[key];
  if (!slot) slot = std::make_unique<core::runtime::FifoMutex>();
  return *slot;
}

}  // namespace

std::string screening_lock_key(std::string_view series_id) {
  return "orvex:" + std::string(series_id);
}

core::runtime::FifoGuard lock_segmentation_key(const std::string& key) {
  return mutex_of(key).lock();
}

std::optional<core::runtime::FifoGuard> lock_segmentation_key(const std::string& key,
                                                              const std::atomic<bool>& stop) {
  return mutex_of(key).lock(stop);
}

std::size_t segmentation_key_count() {
  LockMap& map = lock_map();
  const core::runtime::GuardedLock lock(map.mutex);
  return map.locks.size();
}

}  // namespace lumivane::core::segmentation
