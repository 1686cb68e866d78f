#pragma once

// The last eight X-ray anatomy results with their probability maps, kept in memory for
// the life of the process so that overlays can be drawn again without a second service
// call. Entries are immutable and shared: a run that stores one and the overlay requests
// that read one each hold their own handle, so an entry pushed out meanwhile stays whole
// for them. The mutex is held for one lookup or one insertion only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/brevix/brevix_result.h"

namespace lumivane::core::brevix {

struct BrevixCacheEntry {
  ::lumivane::brevix::BrevixResult result;
  std::vector<std::uint8_t> maps;  // kMapsBytes
  std::string hash;                // the stored image's content hash at the time of the run
};

class BrevixResultCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  // The entry of that image UID (byte for byte) and frame, made the most recently used;
  // null when there is none.
  std::shared_ptr<const BrevixCacheEntry> find(std::string_view instance_uid, std::uint32_t frame);
  // Replaces any entry of the same UID and frame, then drops the least recently used
  // entries beyond `kCapacity`.
  std::shared_ptr<const BrevixCacheEntry> store(BrevixCacheEntry entry);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const BrevixCacheEntry>> entries_;  // least recently used first
};

inline std::shared_ptr<const BrevixCacheEntry> find_cached_brevix_result(
    BrevixResultCache& cache, std::string_view instance_uid, std::uint32_t frame) {
  return cache.find(instance_uid, frame);
}
inline std::shared_ptr<const BrevixCacheEntry> store_brevix_result(BrevixResultCache& cache,
                                                                   BrevixCacheEntry entry) {
  return cache.store(std::move(entry));
}

}  // namespace lumivane::core::brevix
