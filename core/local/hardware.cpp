/*
 * Gathers what the machine offers from /proc, sysconf and the file system. Text from /proc goes
 * through one line splitter into two parsers that touch no files, and the probe combines their
 * results and puts fallbacks where a value is missing. HardwareCache keeps the last probe for a
 * short time, and the folder measurement stands apart as a recursive walk.
 */
#include "core/local/hardware.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/runtime/environment.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Reads to the end of the stream instead of asking for the size, because files in /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calls `line(key, value)` for each "key : value" line, both trimmed; a blank line
// (the end of one processor's block) comes as an empty key.
template <class F>
void for_each_field(std::string_view text, F line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view row = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = row.find(':');
    if (colon == std::string_view::npos) {
      // A line with text but no colon also has an empty key, so a caller looking for the end of a
      // block must check that the value is empty too.
      line(std::string_view{}, trim(row));
    } else {
      line(trim(row.substr(0, colon)), trim(row.substr(colon + 1)));
    }
  }
}

// Stops at the first character that is not a digit, so "16318480 kB" gives 16318480. Text that
// does not start with a digit leaves 0.
std::uint64_t leading_number(std::string_view text) {
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

}  // namespace

ModelStore resolve_models_location(const fs::path& data_dir) {
  const auto env = lumivane::core::runtime::environment_variable("LUMIVANE_MODELS_DIR");
  const fs::path dir = env && !env->empty() ? fs::path(*env) : data_dir / "models";
  return {dir, std::string(kPlatformKey)};
}

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  bool named = false;
  std::set<std::pair<std::string, std::string>> cores;
  std::string package, core;
  bool has_package = false, has_core = false;
  // Logical processors on one core repeat the same pair, and the set keeps it once: eight blocks
  // naming four pairs count as 4 cores. The package is part of the pair because core ids may
  // repeat between packages. A block lacking either id adds nothing.
  const auto end_block = [&] {
    if (has_package && has_core) cores.emplace(package, core);
    has_package = has_core = false;
  };
  for_each_field(text, [&](std::string_view key, std::string_view value) {
    if (key.empty() && value.empty()) {
      end_block();
    } else if (key == "model name" && !named) {
      info.name = std::string(value);
      named = true;
    } else if (key == "physical id") {
      package = std::string(value);
      has_package = true;
    } else if (key == "core id") {
      core = std::string(value);
      has_core = true;
    }
  });
  // The text may end without a blank line after the last block. If there was one, the flags are
  // already cleared and this adds nothing.
  end_block();
  info.physicalCores = cores.size();
  return info;
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  for_each_field(text, [&](std::string_view key, std::string_view value) {
    // Values are in kibibytes ("16318480 kB").
    if (key == "MemTotal") info.totalBytes = leading_number(value) * 1024;
    if (key == "MemAvailable") info.availableBytes = leading_number(value) * 1024;
  });
  return info;
}

HardwareProbe probe_hardware(const fs::path& models_dir) {
  HardwareProbe probe;
  const CpuInfo cpu = parse_cpuinfo(read_text("/proc/cpuinfo"));
  probe.processorName = cpu.name.empty() ? "Unknown processor" : cpu.name;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure, which must not be cast to an unsigned count.
  probe.threads = online > 0 ? static_cast<std::uint64_t>(online) : 1;
  probe.cores = cpu.physicalCores > 0 ? cpu.physicalCores : probe.threads;
  const MemInfo memory = parse_meminfo(read_text("/proc/meminfo"));
  probe.totalMemoryBytes = memory.totalBytes;
  probe.availableMemoryBytes = memory.availableBytes;
  probe.platform = std::string(kPlatformKey);
  probe.freeDiskBytes = free_disk_space(models_dir);
  return probe;
}

HardwareProbe HardwareCache::get(const fs::path& models_dir) {
  const core::runtime::GuardedLock lock(mutex_);
  const auto now = clock_();
  if (cached_) {
    const auto age = now - cached_->second;
    // The age is rounded down, so a probe 9.9 seconds old is still used and one of 10.0 seconds is
    // replaced.
    if (now < cached_->second || std::chrono::floor<std::chrono::seconds>(age).count() < 10) {
      return cached_->first;
    }
  }
  // Stamped with the time read before probing, so a slow probe counts towards its own age.
  cached_.emplace(probe_(models_dir), now);
  return cached_->first;
}

std::string hardware_summary(const HardwareProbe& probe) {
  static constexpr std::string_view kSeparator = " \u00b7 ";
  std::string out = probe.processorName;
  out += kSeparator;
  out += std::to_string(probe.cores) + " cores";
  out += kSeparator;
  out += format_size(probe.totalMemoryBytes) + " memory";
  if (probe.freeDiskBytes) {
    out += kSeparator;
    out += format_size(*probe.freeDiskBytes) + " free";
  }
  return out;
}

std::uint64_t measure_folder_bytes(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself and not at its target, so a link back to a parent folder cannot make
  // the recursion endless.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(status)) return 0;
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  // An error while stepping ends the walk of this folder, and the total so far is returned. Each
  // recursive call has its own error code, so trouble in a subfolder does not stop its parent.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    total += measure_folder_bytes(it->path());
  }
  return total;
}

}  // namespace lumivane::core::local
