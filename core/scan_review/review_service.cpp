#include "core/scan_review/review_service.h"

#include <utility>

#include "core/scan_review/checkpoint_store.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ReviewState;

ReviewService::ReviewService(std::shared_ptr<core::library::StudyLibrary> library,
                             std::unique_ptr<ReviewEvents> events, RunReview run)
    : library_(std::move(library)), guarded_(std::move(events)), run_(std::move(run)) {}

bool ReviewService::claim() {
  std::lock_guard lock(mutex_);
  if (stop_ || starting_) return false;
  starting_ = true;
  stop_ = core::runtime::make_stop_flag();
  last_saved_.reset();
  return true;
}

void ReviewService::release_claim() {
  {
    std::lock_guard lock(mutex_);
    starting_ = false;
    stop_.reset();
  }
  publish_status();
}

void ReviewService::spawn(RunModel model, ScanReview checkpoint) {
  core::runtime::StopFlag stop;
  {
    std::lock_guard lock(mutex_);
    if (!stop_) stop_ = core::runtime::make_stop_flag();
    stop = stop_;
    starting_ = false;
    error_.clear();
    last_saved_ = std::make_shared<const ScanReview>(checkpoint);
    task_running_ = true;
  }
  ReviewRun run{shared_from_this(), std::move(model), std::move(checkpoint), std::move(stop)};
  core::runtime::start_detached(run_task(shared_from_this(), std::move(run)),
                                [](std::expected<void, std::string>) {});
  publish_status();
}

core::runtime::Task<void> ReviewService::run_task(std::shared_ptr<ReviewService> self,
                                                  ReviewRun run) {
  // Off the caller's thread first: the command that spawned answers at once.
  co_await core::runtime::resume_on{core::runtime::worker_pool()};
  try {
    auto body = self->run_(std::move(run));
    co_await std::move(body);
  } catch (...) {
    // A run reports its own failures; one that escapes ends the run all the same.
  }
  {
    std::lock_guard lock(self->mutex_);
    self->stop_.reset();
  }
  self->publish_status();
  // Idle only once the status is out: a waiter may then let the library go.
  std::lock_guard lock(self->mutex_);
  self->task_running_ = false;
  self->idle_.notify_all();
}

void ReviewService::pause() {
  std::lock_guard lock(mutex_);
  if (stop_) stop_->store(true);
}

bool ReviewService::busy() const {
  std::lock_guard lock(mutex_);
  return stop_ || starting_;
}

core::runtime::StopFlag ReviewService::stop_flag() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void ReviewService::set_phase(std::string phase) {
  {
    std::lock_guard lock(mutex_);
    phase_ = std::move(phase);
  }
  publish_status();
}

void ReviewService::set_error(std::string error) {
  {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  publish_status();
}

void ReviewService::record_outcome(std::string error, std::string phase) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
  phase_ = std::move(phase);
}

void ReviewService::remember_saved(const ScanReview& checkpoint) {
  auto copy = std::make_shared<const ScanReview>(checkpoint);
  std::lock_guard lock(mutex_);
  last_saved_ = std::move(copy);
}

std::shared_ptr<const ScanReview> ReviewService::status_checkpoint() {
  {
    std::lock_guard lock(mutex_);
    if ((stop_ || starting_) && last_saved_) return last_saved_;
  }
  // The status never fails: a checkpoint that cannot be read counts as none.
  auto loaded = load_review_checkpoint(*library_);
  if (!loaded || !*loaded) return nullptr;
  return std::make_shared<const ScanReview>(std::move(**loaded));
}

ReviewProgress ReviewService::build_status() {
  const auto checkpoint = status_checkpoint();
  std::lock_guard lock(mutex_);
  return ::lumivane::scan_review::build_review_progress(checkpoint.get(), stop_ || starting_,
                                                        phase_, error_);
}

ReviewStatusSummary ReviewService::build_tool_status() {
  const auto checkpoint = status_checkpoint();
  std::lock_guard lock(mutex_);
  return ::lumivane::scan_review::build_review_status_summary(checkpoint.get(), stop_ || starting_,
                                                              error_);
}

void ReviewService::publish_status() {
  if (guarded_.closed.load()) return;
  guarded_.status(build_status());
}

void ReviewService::close(std::chrono::milliseconds timeout) {
  guarded_.closed.store(true);
  pause();
  wait_idle(timeout);
}

bool ReviewService::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return !task_running_; });
}

}  // namespace lumivane::core::scan_review
