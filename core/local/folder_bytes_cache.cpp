/*
 * Answers with the last folder size measured and renews it in the background when it is too old.
 * State lives in a shared block that each job holds too, so a job can finish after the cache is
 * gone. The mutex guards the results and the `measuring` flag, but is released while the folder is
 * walked.
 */
#include "core/local/folder_bytes_cache.h"

#include <utility>

#include "core/local/hardware.h"
#include "core/runtime/pools.h"

namespace lumivane::core::local {

FolderBytesCache::FolderBytesCache()
    : FolderBytesCache(
          measure_folder_bytes, std::chrono::steady_clock::now, [](std::function<void()> job) {
            return core::runtime::blocking_pool().post(core::runtime::Job(std::move(job)));
          }) {}

FolderBytesCache::FolderBytesCache(Measure measure, Clock clock, Spawn spawn)
    : shared_(std::make_shared<Shared>()), spawn_(std::move(spawn)) {
  shared_->measure = std::move(measure);
  shared_->clock = std::move(clock);
}

std::uint64_t FolderBytesCache::cached(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  {
    const core::runtime::GuardedLock lock(shared_->mutex);
    const bool same = shared_->folder == folder;
    if (same) bytes = shared_->bytes;
    const bool fresh = same && shared_->clock() - shared_->when < kMaxAge;
    if (fresh || shared_->measuring) return bytes;
    // Set under the same lock as the test above, so two callers cannot both start a job.
    shared_->measuring = true;
  }
  std::shared_ptr<Shared> shared = shared_;
  const bool started = spawn_([shared, folder] {
    measure_into(*shared, folder);
    const core::runtime::GuardedLock lock(shared->mutex);
    shared->measuring = false;
  });
  // Without this reset a refused job would block each later background measurement.
  if (!started) {
    const core::runtime::GuardedLock lock(shared_->mutex);
    shared_->measuring = false;
  }
  return bytes;
}

std::uint64_t FolderBytesCache::refresh(const std::filesystem::path& folder) {
  return measure_into(*shared_, folder);
}

std::uint64_t FolderBytesCache::measure_into(Shared& shared, const std::filesystem::path& folder) {
  // Measured before locking, so `cached` can still answer during a long walk.
  const std::uint64_t bytes = shared.measure(folder);
  const core::runtime::GuardedLock lock(shared.mutex);
  shared.folder = folder;
  shared.bytes = bytes;
  shared.when = shared.clock();
  return bytes;
}

}  // namespace lumivane::core::local
