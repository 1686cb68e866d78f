/*
 * Keeps one review run under a slot and a mutex: the slot decides who may run and carries the stop
 * flag, the mutex covers only the two texts and the last saved copy. A start goes through claim,
 * then release_claim or spawn_review_run, whose task moves to the worker pool and awaits the run
 * body given at construction. Status requests and published events build on the same checkpoint
 * lookup. Methods that change a text and publish it let go of the mutex first, as building a
 * status locks it again.
 */
#include "core/scan_review/review_service.h"

#include <utility>

#include "core/scan_review/checkpoint_store.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ReviewState;

ReviewService::ReviewService(core::runtime::JobNode& parent,
                             std::shared_ptr<core::library::StudyLibrary> library,
                             std::unique_ptr<ReviewEvents> events, RunReview run)
    : library_(std::move(library)),
      guarded_(std::move(events)),
      run_(std::move(run)),
      run_slot_(parent) {}

std::expected<void, core::runtime::ClaimRefusal> ReviewService::claim() {
  if (auto claimed = run_slot_.claim(); !claimed) return std::unexpected(claimed.error());
  const core::runtime::GuardedLock lock(mutex_);
  // The slot is busy from here on, so a copy left by the previous run would be shown as this
  // start's checkpoint; without one, status_checkpoint reads the stored record.
  last_saved_.reset();
  return {};
}

void ReviewService::release_claim() {
  run_slot_.release(run_slot_.stop_flag());
  publish_review_status();
}

void ReviewService::spawn_review_run(RunModel model, ScanReview checkpoint) {
  core::runtime::StopFlag stop = run_slot_.stop_flag();
  if (!stop) stop = run_slot_.claim().value_or(nullptr);  // none once stopped
  if (!stop) return;
  {
    const core::runtime::GuardedLock lock(mutex_);
    error_.clear();
    // Copied before the move below empties `checkpoint`, and set before the job starts, so a
    // status asked for during the run's first steps finds it.
    last_saved_ = std::make_shared<const ScanReview>(checkpoint);
  }
  ReviewRun run{shared_from_this(), std::move(model), std::move(checkpoint), stop};
  core::runtime::RunningJob::Ends ends{
      [this](std::optional<Failure> escaped) {
        // A run records its own failures; one that escapes it is shown all the same.
        if (!escaped) return;
        const core::runtime::GuardedLock lock(mutex_);
        error_ = std::move(escaped->message);
      },
      // Idle once the slot is free; the last status says so.
      [this] { publish_review_status(); }};
  run_slot_.start(stop, run_review_task(this, std::move(run)), std::move(ends));
  publish_review_status();
}

core::runtime::Task<void> ReviewService::run_review_task(ReviewService* self, ReviewRun run) {
  // Off the caller's thread first: the command that spawned answers at once.
  co_await core::runtime::resume_on{core::runtime::worker_pool()};
  auto body = self->run_(std::move(run));
  co_await body;
}

void ReviewService::pause() {
  run_slot_.stop_job();
}

bool ReviewService::busy() const {
  return run_slot_.busy();
}

core::runtime::StopFlag ReviewService::stop_flag() const {
  return run_slot_.stop_flag();
}

void ReviewService::set_review_phase(std::string phase) {
  {
    const core::runtime::GuardedLock lock(mutex_);
    phase_ = std::move(phase);
  }
  publish_review_status();
}

void ReviewService::set_error(std::string error) {
  {
    const core::runtime::GuardedLock lock(mutex_);
    error_ = std::move(error);
  }
  publish_review_status();
}

void ReviewService::record_outcome(std::string error, std::string phase) {
  const core::runtime::GuardedLock lock(mutex_);
  error_ = std::move(error);
  phase_ = std::move(phase);
}

void ReviewService::remember_saved(const ScanReview& checkpoint) {
  // Copied outside the lock, which then covers just a pointer move.
  auto copy = std::make_shared<const ScanReview>(checkpoint);
  const core::runtime::GuardedLock lock(mutex_);
  last_saved_ = std::move(copy);
}

std::shared_ptr<const ScanReview> ReviewService::status_checkpoint() {
  const bool running = busy();
  {
    const core::runtime::GuardedLock lock(mutex_);
    if (running && last_saved_) return last_saved_;
  }
  // The status never fails: a checkpoint that cannot be read counts as none.
  auto loaded = load_review_checkpoint(*library_);
  // The outer test is a failed load, the inner one a load that found no checkpoint.
  if (!loaded || !*loaded) return nullptr;
  return std::make_shared<const ScanReview>(std::move(**loaded));
}

ReviewProgress ReviewService::build_review_status() {
  // Taken before the lock, since status_checkpoint locks the same mutex; the shared pointer keeps
  // the record alive for the raw pointer passed below.
  const auto checkpoint = status_checkpoint();
  const bool running = busy();
  const core::runtime::GuardedLock lock(mutex_);
  return ::lumivane::scan_review::build_review_progress(checkpoint.get(), running, phase_, error_);
}

ReviewStatusSummary ReviewService::build_review_tool_status() {
  const auto checkpoint = status_checkpoint();
  const bool running = busy();
  const core::runtime::GuardedLock lock(mutex_);
  return ::lumivane::scan_review::build_review_status_summary(checkpoint.get(), running, error_);
}

void ReviewService::publish_review_status() {
  if (guarded_.closed.load()) return;
  guarded_.status(build_review_status());
}

void ReviewService::close() {
  // Set first, so that events of the stopping run go nowhere; joining before pausing would wait
  // for the run's full length.
  guarded_.closed.store(true);
  pause();
  run_slot_.join();
}

bool ReviewService::wait_idle(std::chrono::milliseconds timeout) {
  return run_slot_.join_for(timeout);
}

}  // namespace lumivane::core::scan_review
