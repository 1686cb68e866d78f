#pragma once

// The thumbnails of series, by the series id exactly as the page asked for it. Shared
// PNG bytes, never changed once stored. No size limit and no eviction: an entry goes
// only when the study that holds its series is removed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::render {

class ThumbnailCache {
 public:
  using Png = std::shared_ptr<const std::vector<std::uint8_t>>;

  struct Lookup {
    Png png;                     // null when not cached
    std::uint64_t removals = 0;  // to hand back to `store`
  };
  Lookup find(std::string_view series) const;

  // Stores the thumbnail, replacing one stored under the key, unless an entry was
  // removed since the `find` that gave `removals`: a thumbnail rendered from a study
  // that was removed meanwhile must not come back.
  void store(std::string series, Png png, std::uint64_t removals);

  void remove(std::string_view series);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Png, std::less<>> entries_;
  std::uint64_t removals_ = 0;
};

}  // namespace lumivane::core::render
