#pragma once

// The running anatomy jobs (segmentations, screenings and X-ray runs): each with its
// slot, whose claim is its cancel flag, its number and whether it depends on a service
// outside this computer. A job is listed from its registration until its handle goes, or
// until `cancel_all_anatomy_jobs` takes it out; its slot is kept until its handle goes,
// so that the list's end stops and joins every job still running.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/failure/failure.h"
#include "core/runtime/guarded_mutex.h"
#include "core/runtime/job_group.h"
#include "core/runtime/running_job.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::app {

struct AnatomyJob {
  explicit AnatomyJob(core::runtime::JobNode& parent) : run(parent) {}
  std::uint64_t id = 0;  // from a process-wide count starting at 1
  bool remote = false;
  bool listed = true;              // until a cancel of every job takes it out
  core::runtime::StopFlag cancel;  // the claim of `run`
  core::runtime::RunningJob run;
};

struct AnatomyJobList {
  // The jobs under `parent`, which must outlive the list.
  explicit AnatomyJobList(core::runtime::JobNode& parent) : group(parent) {}
  // Stops every job, then waits for each, and for every handle to go.
  ~AnatomyJobList();
  AnatomyJobList(const AnatomyJobList&) = delete;
  AnatomyJobList& operator=(const AnatomyJobList&) = delete;

  // The parent of every job's slot.
  core::runtime::JobGroup group;
  core::runtime::GuardedMutex mutex;
  // Every job whose handle is alive; its jobs never move.
  std::list<AnatomyJob> jobs LUMIVANE_GUARDED_BY(mutex);
  std::condition_variable_any handle_gone;
};

// A registered job; dropping it waits for its run to end and takes the job out of the
// list (when still there). The list must outlive it.
class AnatomyJobHandle {
 public:
  AnatomyJobHandle(AnatomyJobList& list, AnatomyJob& job) : list_(&list), job_(&job) {}
  AnatomyJobHandle(AnatomyJobHandle&& other) noexcept
      : list_(std::exchange(other.list_, nullptr)), job_(other.job_) {}
  AnatomyJobHandle& operator=(AnatomyJobHandle&&) = delete;
  ~AnatomyJobHandle();

  const core::runtime::StopFlag& cancel() const { return job_->cancel; }
  std::uint64_t id() const { return job_->id; }
  core::runtime::RunningJob& slot() const { return job_->run; }

 private:
  AnatomyJobList* list_;
  AnatomyJob* job_;
};

// Adds a job with a fresh cancel flag and the next number of the process; none once the
// list's jobs are stopped (the program is ending).
std::optional<AnatomyJobHandle> register_anatomy_job(AnatomyJobList& list, bool remote);
// Takes every job out of the list and sets its cancel flag.
void cancel_all_anatomy_jobs(AnatomyJobList& list);
// Sets the cancel flag of every remote job; the list stays as it is.
void stop_remote_anatomy_jobs(AnatomyJobList& list);
// Sets the cancel flag of every job, listed or not, then waits for each run to end.
void end_anatomy_jobs(AnatomyJobList& list);
// How many jobs are listed.
std::size_t listed_anatomy_jobs(AnatomyJobList& list);

// Runs `work()` on the blocking pool as the run of `job`: its result, or the failure text
// of an exception that escaped it, once the run has ended.
template <class F>
core::runtime::Task<typename core::runtime::run_blocking<F>::Result> run_anatomy_job(
    const AnatomyJobHandle& job, F work) {
  auto running = core::runtime::run_as_job(job.slot(), job.cancel(),
                                           core::runtime::blocking_task(std::move(work)));
  auto ended = co_await running;
  if (!ended) co_return std::unexpected(std::move(ended.error().message));
  co_return std::move(*ended);
}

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
