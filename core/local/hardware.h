#pragma once

// What this computer offers the local packs: where the models folder is, the processor,
// its cores, the memory and the free disk, probed from /proc and the file system. The
// packs run on the processor, so the probe reports no graphics processor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/local/store.h"
#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::local {

struct HardwareProbe {
  std::optional<std::uint64_t> freeDiskBytes;  // of the disk with the models folder
  std::string processorName;                   // "Unknown processor" when none is reported
  std::string platform;                        // the platform key
  std::uint64_t cores = 1;                     // physical cores; the threads when unknown
  std::uint64_t threads = 1;                   // logical processors
  std::uint64_t totalMemoryBytes = 0;
  std::uint64_t availableMemoryBytes = 0;  // at the time of the probe
};

// The models folder and platform key: LUMIVANE_MODELS_DIR when it is set and not empty
// (read afresh on every call), else "models" inside `data_dir`.
ModelStore resolve_models_location(const std::filesystem::path& data_dir);

// What /proc/cpuinfo says: the first processor's model name, trimmed (empty when there
// is none), and the number of distinct (physical id, core id) pairs (0 when it does not
// say).
struct CpuInfo {
  std::string name;
  std::uint64_t physicalCores = 0;
};
CpuInfo parse_cpuinfo(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo, in bytes; 0 where absent.
struct MemInfo {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
};
MemInfo parse_meminfo(std::string_view text);

// A fresh probe; what cannot be had takes the fallbacks of `HardwareProbe`.
HardwareProbe probe_hardware(const std::filesystem::path& models_dir);

// The last probe, kept for 10 seconds so that the status, the supervisor and the AI
// setup share one probe however often they ask. The lock is held during a probe, so a
// caller that comes meanwhile waits for it and gets the fresh copy.
class HardwareCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Probe = std::function<HardwareProbe(const std::filesystem::path&)>;

  explicit HardwareCache(Probe probe = probe_hardware, Clock clock = std::chrono::steady_clock::now)
      : probe_(std::move(probe)), clock_(std::move(clock)) {}

  // A copy of the cached probe while it is less than 10 whole seconds old (or the clock
  // reads earlier than its time); else probes `models_dir` again.
  HardwareProbe get(const std::filesystem::path& models_dir);

 private:
  Probe probe_;
  Clock clock_;
  core::runtime::GuardedMutex mutex_;
  std::optional<std::pair<HardwareProbe, std::chrono::steady_clock::time_point>> cached_
      LUMIVANE_GUARDED_BY(mutex_);
};

// One line about the computer, its parts joined by " · ": the processor, "N cores",
// the total memory and "memory", and, when known, the free disk and "free".
std::string hardware_summary(const HardwareProbe& probe);

// The bytes of the files under `path`, without following links; what cannot be read
// counts 0.
std::uint64_t measure_folder_bytes(const std::filesystem::path& path);

}  // namespace lumivane::core::local
