#pragma once

// The report generation's slot: the running generation, if any.

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

// The running report generation: its number (unique in the process) and stop flag.
struct ReportRun {
  std::uint64_t generation = 0;
  core::runtime::StopFlag stop;
};

struct ReportSlot {
  std::mutex mutex;
  std::optional<ReportRun> run;
};

}  // namespace lumivane::app
