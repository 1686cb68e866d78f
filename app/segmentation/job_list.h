#pragma once

// The running anatomy jobs (segmentations and screenings): each with its cancel flag, its
// number and whether it depends on a service outside this computer. A job is listed from
// its registration until its handle goes, or until `cancel_all_anatomy_jobs` takes it out.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/failure.h"
#include "core/runtime/guarded_mutex.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct AnatomyJob {
  core::runtime::StopFlag cancel;
  std::uint64_t id = 0;  // from a process-wide count starting at 1
  bool remote = false;
};

struct AnatomyJobList {
  core::runtime::GuardedMutex mutex;
  std::vector<AnatomyJob> jobs LUMIVANE_GUARDED_BY(mutex);
};

// A registered job; dropping it takes the job out of the list (when still there). The
// list must outlive it.
class AnatomyJobHandle {
 public:
  AnatomyJobHandle(AnatomyJobList& list, AnatomyJob job) : list_(&list), job_(std::move(job)) {}
  AnatomyJobHandle(AnatomyJobHandle&& other) noexcept
      : list_(std::exchange(other.list_, nullptr)), job_(std::move(other.job_)) {}
  AnatomyJobHandle& operator=(AnatomyJobHandle&&) = delete;
  ~AnatomyJobHandle();

  const core::runtime::StopFlag& cancel() const { return job_.cancel; }
  std::uint64_t id() const { return job_.id; }

 private:
  AnatomyJobList* list_;
  AnatomyJob job_;
};

// Adds a job with a fresh cancel flag and the next number of the process.
AnatomyJobHandle register_anatomy_job(AnatomyJobList& list, bool remote);
// Takes every job out of the list and sets its cancel flag.
void cancel_all_anatomy_jobs(AnatomyJobList& list);
// Sets the cancel flag of every remote job; the list stays as it is.
void stop_remote_anatomy_jobs(AnatomyJobList& list);

inline constexpr std::string_view kAnatomyCancelled = "Cancelled.";

// The page's answer of a run that ended with `outcome` (the blocking work's result, or
// the pool's failure text): its value, "Cancelled." for a stop, or the failure's sentence.
template <class T>
std::expected<T, std::string> anatomy_run_answer(
    std::expected<std::expected<T, core::Failure>, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) {
    if (outcome->error().kind == core::FailureKind::stopped)
      return std::unexpected(std::string(kAnatomyCancelled));
    return std::unexpected(std::move(outcome->error().message));
  }
  return std::move(**outcome);
}

}  // namespace lumivane::app
