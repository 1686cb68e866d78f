#pragma once

// The /anatomy route's decoded label volumes: at most four, by saved record id, least
// recently used first. Each volume holds the decode budget's bytes for its voxels until
// the last request using it lets go, so that the cache and the decodes together stay
// within the budget: while a reservation there waits for room, the least recently used
// volume leaves, one every time the budget asks.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/guarded_mutex.h"
#include "core/runtime/memory_budget.h"
#include "core/segmentation/nifti.h"

namespace lumivane::app {

struct HeldLabelVolume {
  core::segmentation::LabelVolume volume;
  core::runtime::MemoryReservation memory;  // of the budget the cache is counted in
};

class LabelVolumeCache {
 public:
  using Volume = std::shared_ptr<const HeldLabelVolume>;
  static constexpr std::size_t kCapacity = 4;

  LabelVolumeCache() = default;
  LabelVolumeCache(const LabelVolumeCache&) = delete;
  LabelVolumeCache& operator=(const LabelVolumeCache&) = delete;
  ~LabelVolumeCache();

  // The volume of `id`, now the most recently used; or none.
  Volume find(std::string_view id);
  // Puts `volume` in as the most recently used, in place of any of the same id, the
  // least recently used leaving past `kCapacity`; `budget` is the one its memory is held
  // in, whose pressure makes volumes leave.
  void insert(std::string id, Volume volume, core::runtime::MemoryBudget& budget);
  std::vector<std::string> ids() const;  // least recently used first
  // Drops every volume and stops listening to the budget's pressure: for a move to
  // another budget.
  void clear();

 private:
  struct Entries {
    core::runtime::GuardedMutex mutex;
    std::vector<std::pair<std::string, Volume>> list LUMIVANE_GUARDED_BY(mutex);
    void drop_least_recent();
  };
  // Shared with the pressure hook, which may run while the cache goes.
  const std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
  core::runtime::GuardedMutex hooked_mutex_;
  core::runtime::MemoryBudget* hooked_ LUMIVANE_GUARDED_BY(hooked_mutex_) = nullptr;
};

}  // namespace lumivane::app
