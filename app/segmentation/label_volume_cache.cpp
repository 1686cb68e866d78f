/*
 * Holds a few volumes in a list ordered from least to most recently used. A lookup or insert puts
 * its entry at the back, while the capacity limit and the memory budget's pressure hook both take
 * from the front. The hook holds the shared entries only weakly, so a call after the cache has
 * gone does nothing.
 */
#include "app/segmentation/label_volume_cache.h"

#include <algorithm>

namespace lumivane::app {

void LabelVolumeCache::Entries::drop_least_recent() {
  // Declared before the lock because locals are destroyed in reverse order.
  Volume leaving;  // freed outside the lock
  const core::runtime::GuardedLock lock(mutex);
  if (list.empty()) return;
  leaving = std::move(list.front().second);
  list.erase(list.begin());
}

LabelVolumeCache::~LabelVolumeCache() {
  clear();
}

LabelVolumeCache::Volume LabelVolumeCache::find(std::string_view id) {
  const core::runtime::GuardedLock lock(entries_->mutex);
  auto& list = entries_->list;
  const auto found =
      std::find_if(list.begin(), list.end(), [id](const auto& entry) { return entry.first == id; });
  if (found == list.end()) return nullptr;
  // Moves the hit to the back and keeps the others in order: b found in [a, b, c] gives [a, c, b].
  std::rotate(found, found + 1, list.end());
  return list.back().second;
}

void LabelVolumeCache::insert(std::string id, Volume volume, core::runtime::MemoryBudget& budget) {
  {
    const core::runtime::GuardedLock lock(hooked_mutex_);
    if (hooked_ != &budget) {
      // The budget is kept as a plain pointer and used again here and in `clear`, so it must stay
      // alive until then.
      if (hooked_ != nullptr) hooked_->set_pressure_hook(this, {});
      hooked_ = &budget;
      budget.set_pressure_hook(this, [weak = std::weak_ptr(entries_)] {
        if (const auto entries = weak.lock()) entries->drop_least_recent();
      });
    }
  }
  std::vector<Volume> leaving;  // freed outside the lock
  const core::runtime::GuardedLock lock(entries_->mutex);
  auto& list = entries_->list;
  // An older volume under the same id is replaced, so an id is listed once.
  for (auto entry = list.begin(); entry != list.end();) {
    if (entry->first == id) {
      leaving.push_back(std::move(entry->second));
      entry = list.erase(entry);
    } else {
      ++entry;
    }
  }
  list.emplace_back(std::move(id), std::move(volume));
  while (list.size() > kCapacity) {
    leaving.push_back(std::move(list.front().second));
    list.erase(list.begin());
  }
}

void LabelVolumeCache::clear() {
  {
    const core::runtime::GuardedLock lock(hooked_mutex_);
    if (hooked_ != nullptr) hooked_->set_pressure_hook(this, {});
    hooked_ = nullptr;
  }
  std::vector<std::pair<std::string, Volume>> leaving;  // freed outside the lock
  const core::runtime::GuardedLock lock(entries_->mutex);
  leaving.swap(entries_->list);
}

std::vector<std::string> LabelVolumeCache::ids() const {
  const core::runtime::GuardedLock lock(entries_->mutex);
  std::vector<std::string> out;
  for (const auto& entry : entries_->list) out.push_back(entry.first);
  return out;
}

}  // namespace lumivane::app
