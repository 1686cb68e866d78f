#pragma once

// The report generation's slot: the running generation, if any. A new generation stops
// the one before and takes the slot at once; `report_stop` stops the running one and
// frees the slot. The state's end stops and joins it.

#include "core/runtime/running_job.h"

namespace lumivane::app {

struct ReportSlot {
  explicit ReportSlot(core::runtime::JobNode& parent) : job(parent) {}
  core::runtime::RunningJob job;
};

}  // namespace lumivane::app
