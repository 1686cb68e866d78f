#pragma once

// The report generation's slot: the running generation, if any.

#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

// The running report generation: its run id and stop flag.
struct ReportRun {
  std::string run_id;
  runtime::StopFlag stop;
};

struct ReportSlot {
  std::mutex mutex;
  std::optional<ReportRun> run;
};

}  // namespace lumivane::app
