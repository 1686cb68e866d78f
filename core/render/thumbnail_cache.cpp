/*
 * Maps series ids to shared PNG bytes under one mutex, with a removal counter that ties a store to
 * its earlier find.
 */
#include "core/render/thumbnail_cache.h"

#include <utility>

namespace lumivane::core::render {

ThumbnailCache::Lookup ThumbnailCache::find(std::string_view series) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(series);
  return {it == entries_.end() ? nullptr : it->second, removals_};
}

void ThumbnailCache::store(std::string series, Png png, std::uint64_t removals) {
  std::lock_guard lock(mutex_);
  if (removals != removals_) return;
  entries_.insert_or_assign(std::move(series), std::move(png));
}

void ThumbnailCache::remove(std::string_view series) {
  std::lock_guard lock(mutex_);
  // Counts even when nothing is cached: a store holding 4 is dropped once this makes it 5.
  ++removals_;
  if (auto it = entries_.find(series); it != entries_.end()) entries_.erase(it);
}

}  // namespace lumivane::core::render
