#include "app/segmentation/job_list.h"

#include <atomic>

namespace lumivane::app {

namespace {

std::atomic<std::uint64_t> job_numbers{0};

}  // namespace

JobEntry register_job(JobList& list, bool network) {
  JobEntry entry{core::runtime::make_stop_flag(), job_numbers.fetch_add(1) + 1, network};
  std::lock_guard lock(list.mutex);
  list.jobs.push_back(entry);
  return entry;
}

void cancel_all_jobs(JobList& list) {
  std::vector<JobEntry> taken;
  {
    std::lock_guard lock(list.mutex);
    taken.swap(list.jobs);
  }
  for (const JobEntry& job : taken) job.stop->store(true);
}

void stop_network_jobs(JobList& list) {
  std::lock_guard lock(list.mutex);
  for (const JobEntry& job : list.jobs) {
    if (job.network) job.stop->store(true);
  }
}

}  // namespace lumivane::app
