#include "app/segmentation/anatomy_job_list.h"

#include <algorithm>
#include <atomic>

namespace lumivane::app {

namespace {

using Lock = core::runtime::GuardedLock;

std::atomic<std::uint64_t> anatomy_job_ids{0};

}  // namespace

AnatomyJobList::~AnatomyJobList() {
  end_anatomy_jobs(*this);
  Lock lock(mutex);
  handle_gone.wait(lock, [this]() LUMIVANE_REQUIRES(mutex) { return jobs.empty(); });
}

AnatomyJobHandle::~AnatomyJobHandle() {
  if (list_ == nullptr) return;
  // The run has sent its end by now (its command waited for it); its slot's own end
  // waits for the last steps of that end.
  Lock lock(list_->mutex);
  list_->jobs.remove_if([this](const AnatomyJob& job) { return &job == job_; });
  // Under the lock: once it is let go the list may be gone.
  list_->handle_gone.notify_all();
}

std::optional<AnatomyJobHandle> register_anatomy_job(AnatomyJobList& list, bool remote) {
  Lock lock(list.mutex);
  AnatomyJob& job = list.jobs.emplace_back(list.group);
  // A new slot is free: only a stop refuses it.
  auto claim = job.run.claim();
  if (!claim) {
    list.jobs.pop_back();
    return std::nullopt;
  }
  job.id = anatomy_job_ids.fetch_add(1) + 1;
  job.remote = remote;
  job.cancel = std::move(*claim);
  return AnatomyJobHandle(list, job);
}

void cancel_all_anatomy_jobs(AnatomyJobList& list) {
  Lock lock(list.mutex);
  for (AnatomyJob& job : list.jobs) {
    if (!job.listed) continue;
    job.listed = false;
    job.cancel->store(true);
  }
}

void stop_remote_anatomy_jobs(AnatomyJobList& list) {
  Lock lock(list.mutex);
  for (const AnatomyJob& job : list.jobs) {
    if (job.listed && job.remote) job.cancel->store(true);
  }
}

void end_anatomy_jobs(AnatomyJobList& list) {
  list.group.stop();
  list.group.join();
}

std::size_t listed_anatomy_jobs(AnatomyJobList& list) {
  Lock lock(list.mutex);
  return static_cast<std::size_t>(std::count_if(list.jobs.begin(), list.jobs.end(),
                                                [](const AnatomyJob& job) { return job.listed; }));
}

}  // namespace lumivane::app
