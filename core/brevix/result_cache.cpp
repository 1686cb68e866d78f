/*
 * Keeps recent results in one vector whose order is their recency: a hit in `find` and an
 * insertion in `store` both put the entry at the back, so eviction takes from the front. Lookup is
 * a linear scan on UID and frame, which the small capacity keeps cheap.
 */
#include "core/brevix/result_cache.h"

#include <algorithm>

namespace lumivane::core::brevix {

std::shared_ptr<const BrevixCacheEntry> BrevixResultCache::find(std::string_view instance_uid,
                                                                std::uint32_t frame) {
  std::lock_guard lock(mutex_);
  const auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
    return e->result.instanceUid == instance_uid && e->result.frame == frame;
  });
  if (hit == entries_.end()) return nullptr;
  // Copied before the erase, which invalidates `hit`.
  std::shared_ptr<const BrevixCacheEntry> entry = *hit;
  entries_.erase(hit);
  entries_.push_back(entry);
  return entry;
}

std::shared_ptr<const BrevixCacheEntry> BrevixResultCache::store(BrevixCacheEntry entry) {
  // Built before locking, so the allocation is not done under the mutex.
  auto made = std::make_shared<const BrevixCacheEntry>(std::move(entry));
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) {
    return e->result.instanceUid == made->result.instanceUid &&
           e->result.frame == made->result.frame;
  });
  entries_.push_back(made);
  while (entries_.size() > kCapacity) entries_.erase(entries_.begin());
  return made;
}

std::size_t BrevixResultCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace lumivane::core::brevix
