/*
 * Tracks running jobs in a list under a mutex, where a cancel through the list reaches the flag a
 * job's handle hands out.
 */
#include "app/segmentation/job_list.h"

#include <atomic>
#include <utility>

namespace lumivane::app {

namespace {

std::atomic<std::uint64_t> anatomy_job_ids{0};

}  // namespace

AnatomyJobHandle::~AnatomyJobHandle() {
  // A moved-from handle has no list and removes nothing.
  if (list_ == nullptr) return;
  const core::runtime::GuardedLock lock(list_->mutex);
  std::erase_if(list_->jobs, [this](const AnatomyJob& job) { return job.id == job_.id; });
}

AnatomyJobHandle register_anatomy_job(AnatomyJobList& list, bool remote) {
  // `fetch_add` returns the old count, so the first job gets 0 + 1 = 1.
  AnatomyJob job{core::runtime::make_stop_flag(), anatomy_job_ids.fetch_add(1) + 1, remote};
  {
    const core::runtime::GuardedLock lock(list.mutex);
    list.jobs.push_back(job);
  }
  return AnatomyJobHandle(list, std::move(job));
}

void cancel_all_anatomy_jobs(AnatomyJobList& list) {
  std::vector<AnatomyJob> taken;
  {
    const core::runtime::GuardedLock lock(list.mutex);
    // Swapping empties the list under the lock; the flags are set after it is released.
    taken.swap(list.jobs);
  }
  for (const AnatomyJob& job : taken) job.cancel->store(true);
}

void stop_remote_anatomy_jobs(AnatomyJobList& list) {
  const core::runtime::GuardedLock lock(list.mutex);
  for (const AnatomyJob& job : list.jobs) {
    if (job.remote) job.cancel->store(true);
  }
}

}  // namespace lumivane::app
