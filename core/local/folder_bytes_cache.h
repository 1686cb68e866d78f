#pragma once

// The size of the models folder for the status, which the page asks for often and which
// must answer at once: walking the folder (a Python environment holds tens of thousands
// of files) is left to the blocking pool, and the status shows the last size measured.
// The work that changes the folder measures it again before it tells the page, so the
// page's next status sees the new size.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::local {

class FolderBytesCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Measure = std::function<std::uint64_t(const std::filesystem::path&)>;
  // Runs a job later on another thread; answers false when it cannot.
  using Spawn = std::function<bool(std::function<void()>)>;

  // How old a size may be before `cached` has it measured again.
  static constexpr std::chrono::seconds kMaxAge{30};

  FolderBytesCache();  // measure_folder_bytes, the steady clock, the blocking pool
  FolderBytesCache(Measure measure, Clock clock, Spawn spawn);

  // The last size measured of `folder`, or 0 when none has been; never touches the disk.
  // When that size is missing, older than `kMaxAge` or of another folder, one
  // measurement is started in the background (none while one runs).
  std::uint64_t cached(const std::filesystem::path& folder);

  // Measures `folder` on this thread and keeps the size; call it off the main thread.
  std::uint64_t refresh(const std::filesystem::path& folder);

 private:
  struct Shared {
    Measure measure;
    Clock clock;
    core::runtime::GuardedMutex mutex;  // never held while measuring
    std::optional<std::filesystem::path> folder LUMIVANE_GUARDED_BY(mutex);
    std::uint64_t bytes LUMIVANE_GUARDED_BY(mutex) = 0;
    std::chrono::steady_clock::time_point when LUMIVANE_GUARDED_BY(mutex){};
    bool measuring LUMIVANE_GUARDED_BY(mutex) = false;
  };
  static std::uint64_t measure_into(Shared& shared, const std::filesystem::path& folder);

  // Shared with the background jobs, which may outlive the cache.
  std::shared_ptr<Shared> shared_;
  Spawn spawn_;
};

}  // namespace lumivane::core::local
