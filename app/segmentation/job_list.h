#pragma once

// The running segmentation and screening jobs: each with its stop flag, its number and
// whether it uses a network service (the segmentation service or the screening service)
// rather than the local segmentation server.

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct JobEntry {
  core::runtime::StopFlag stop;
  std::uint64_t number = 0;
  bool network = false;
};

struct JobList {
  std::mutex mutex;
  std::vector<JobEntry> jobs;
};

// Adds a job with a fresh stop flag and the next number of the process.
JobEntry register_job(JobList& list, bool network);
// Takes every job out of the list and sets its stop flag.
void cancel_all_jobs(JobList& list);
// Sets the stop flag of every network job; the list stays as it is.
void stop_network_jobs(JobList& list);

}  // namespace lumivane::app
