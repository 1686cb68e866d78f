/*
 * Keeps an entry and a task slot for each pack under one lock, and hands out copies of the jobs so
 * that callers can send them without holding it. `start` claims the slot and writes a running
 * entry, the task changes that entry through `update`, and once a change has cleared `running` the
 * entry may be replaced or removed. Start times and durations come from the same replaceable
 * clock.
 */
#include "app/local_models/download_jobs.h"

#include <algorithm>
#include <utility>

namespace lumivane::app {

namespace {

using Lock = core::runtime::GuardedLock;

}  // namespace

std::uint64_t whole_seconds(SteadyTime from, SteadyTime to) {
  // A negative difference would turn into a huge unsigned number. Otherwise parts of a second are
  // cut off: 1999 ms give 1.
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

void DownloadJobs::set_clock(Clock clock) {
  Lock lock(mutex_);
  clock_ = std::move(clock);
}

SteadyTime DownloadJobs::now() const {
  Lock lock(mutex_);
  return clock_();
}

std::optional<core::runtime::StopFlag> DownloadJobs::start(const std::string& pack_id,
                                                           std::uint64_t total) {
  Lock lock(mutex_);
  // The check, the claim and the new entry share one lock, so of two starts at the same moment
  // only one gets through.
  if (auto it = entries_.find(pack_id); it != entries_.end() && it->second.running) {
    return std::nullopt;
  }
  auto claim = slots_.try_emplace(pack_id, jobs_).first->second.replace();
  // No claim leaves an ended entry untouched, so the status still shows how that job ended.
  if (!claim) return std::nullopt;
  DownloadJobEntry entry;
  entry.stop = std::move(*claim);
  entry.job.phase = local::DownloadPhase::downloading;
  entry.job.total = total;
  entry.started = clock_();
  entry.running = true;
  core::runtime::StopFlag stop = entry.stop;
  // Replaces the whole entry, so that no error, detail or byte count of the earlier job shows in
  // the new one.
  entries_.insert_or_assign(pack_id, std::move(entry));
  return stop;
}

DownloadJobs::~DownloadJobs() {
  // Joined without the lock: the tasks record their ends through it.
  jobs_.stop();
  // Comes after `stop`, so that it waits for tasks already asked to end rather than for whole
  // downloads.
  jobs_.join();
}

core::runtime::RunningJob& DownloadJobs::slot(const std::string& pack_id) {
  Lock lock(mutex_);
  return slots_.try_emplace(pack_id, jobs_).first->second;
}

void DownloadJobs::cancel(const std::string& pack_id) {
  Lock lock(mutex_);
  // Only raises the flag: the entry counts as running until its task records the end, and `start`
  // refuses the pack until then.
  if (auto it = entries_.find(pack_id); it != entries_.end()) it->second.stop->store(true);
}

bool DownloadJobs::running(const std::string& pack_id) const {
  Lock lock(mutex_);
  const auto it = entries_.find(pack_id);
  return it != entries_.end() && it->second.running;
}

bool DownloadJobs::any_running() const {
  Lock lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& entry) { return entry.second.running; });
}

void DownloadJobs::remove_ended(const std::string& pack_id) {
  Lock lock(mutex_);
  if (auto it = entries_.find(pack_id); it != entries_.end() && !it->second.running) {
    entries_.erase(it);
  }
}

std::optional<local::DownloadJob> DownloadJobs::update(const std::string& pack_id,
                                                       const Change& change) {
  Lock lock(mutex_);
  const auto it = entries_.find(pack_id);
  if (it == entries_.end()) return std::nullopt;
  const SteadyTime now = clock_();
  // Runs with the lock held, so `change` gets the time as an argument and must not call back into
  // this class, `now` included.
  change(it->second, now);
  it->second.job.elapsedSecs = whole_seconds(it->second.started, now);
  return it->second.job;
}

std::map<std::string, local::DownloadJob> DownloadJobs::snapshot() const {
  Lock lock(mutex_);
  const SteadyTime now = clock_();
  std::map<std::string, local::DownloadJob> out;
  for (const auto& [id, entry] : entries_) {
    local::DownloadJob job = entry.job;
    job.elapsedSecs = whole_seconds(entry.started, now);
    out.emplace(id, std::move(job));
  }
  return out;
}

}  // namespace lumivane::app
