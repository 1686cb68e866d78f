#pragma once

// The download jobs of the packs, one entry per pack: what the page sees of the job, when
// it started, its stop flag and whether its task still runs. An entry stays after its
// job has ended, so that the status keeps showing how it ended, until a new download of
// the pack replaces it or the pack is deleted. The lock is held only to read or change
// entries, never while anything waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/guarded_mutex.h"
#include "core/runtime/job_group.h"
#include "core/runtime/running_job.h"
#include "core/runtime/stop_flag.h"
#include "protocol/local/status.h"

namespace lumivane::app {

using SteadyTime = std::chrono::steady_clock::time_point;

struct DownloadJobEntry {
  local::DownloadJob job;
  SteadyTime started;
  core::runtime::StopFlag stop;  // set by cancel; the job polls it
  bool running = false;    // until the job's task has recorded how it ended
};

// Whole seconds from `from` to `to`; 0 when the clock reads `to` earlier.
std::uint64_t whole_seconds(SteadyTime from, SteadyTime to);

class DownloadJobs {
 public:
  using Clock = std::function<SteadyTime()>;

  // The jobs under `parent`, which must outlive them.
  explicit DownloadJobs(core::runtime::JobNode& parent) : jobs_(parent) {}
  // Stops every pack's task, then waits for each.
  ~DownloadJobs();
  DownloadJobs(const DownloadJobs&) = delete;
  DownloadJobs& operator=(const DownloadJobs&) = delete;

  // The clock of the start times and durations (tests set their own first).
  void set_clock(Clock clock);
  SteadyTime now() const;

  // A new running entry for the pack, phase "downloading" with `total` bytes to fetch,
  // in place of an ended one; its stop flag, the claim of the pack's slot, or none while
  // the pack's job runs or once the jobs are stopped. The last steps of an ended job (after it has recorded how it
  // ended) are stopped and go on their own.
  std::optional<core::runtime::StopFlag> start(const std::string& pack_id, std::uint64_t total);
  // The slot of the pack's task (made with its first start, kept until the jobs go).
  core::runtime::RunningJob& slot(const std::string& pack_id);
  // Sets the stop flag of the pack's entry, when it has one.
  void cancel(const std::string& pack_id);
  bool running(const std::string& pack_id) const;
  // Whether the job of any pack runs.
  bool any_running() const;
  // Removes the pack's entry unless its job runs (one may have started meanwhile).
  void remove_ended(const std::string& pack_id);

  // Applies `change` (given the clock's time) to the pack's entry and sets its elapsed
  // seconds; answers a copy of the job, or none when the pack has no entry.
  using Change = std::function<void(DownloadJobEntry&, SteadyTime now)>;
  std::optional<local::DownloadJob> update(const std::string& pack_id, const Change& change);

  // A copy of every job with its elapsed seconds as of now, running or ended.
  std::map<std::string, local::DownloadJob> snapshot() const;

 private:
  mutable core::runtime::GuardedMutex mutex_;
  Clock clock_ LUMIVANE_GUARDED_BY(mutex_) = std::chrono::steady_clock::now;
  std::map<std::string, DownloadJobEntry> entries_ LUMIVANE_GUARDED_BY(mutex_);
  // The parent of every pack's slot.
  core::runtime::JobGroup jobs_;
  // Never erased, so that a slot stays where it is while its task runs.
  std::map<std::string, core::runtime::RunningJob> slots_ LUMIVANE_GUARDED_BY(mutex_);
};

}  // namespace lumivane::app
