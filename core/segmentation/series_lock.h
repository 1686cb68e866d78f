#pragma once

// Series job locks: one lock per key, so that two runs of one kind on one series never
// overlap. The anatomy segmentation takes the series id as its key, the abdominal
// screening "orvex:" and the series id, so a segmentation and a screening of the same
// series run side by side. Waiters are served first come, first served. Keys stay in
// the map for the rest of the process.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/fifo_mutex.h"

namespace lumivane::core::segmentation {

// The key of a screening run of `series_id`.
std::string screening_lock_key(std::string_view series_id);

// Waits until the key's lock is free and holds it for as long as the guard lives.
core::runtime::FifoGuard lock_segmentation_key(const std::string& key);
// The same, unless `stop` is set first (looked at every 50 ms): none then.
std::optional<core::runtime::FifoGuard> lock_segmentation_key(const std::string& key,
                                                              const std::atomic<bool>& stop);

// How many keys the map holds: for tests.
std::size_t segmentation_key_count();

}  // namespace lumivane::core::segmentation
