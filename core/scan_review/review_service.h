#pragma once

// The scan review's shared state: whether a run is under way, its phase and error texts,
// the stop flag of the current run, the copy of the checkpoint the run last saved, and
// the sink of the three review events. One service per application, shared by the
// commands and the running review; one run at a time.
//
// States: idle; starting (a start or resume has claimed the run slot and prepares the
// run); running (a run task holds the slot). Busy is starting or running. The claim
// already makes the run's stop flag, so a pause during the start is not lost: the run
// begins stopped and ends at its first look. The run slot is a running job: a run that
// ends abnormally ends with its error recorded and its status published, and the
// service waits for its run before it goes. Its owner closes it before letting it go, so
// that the run, which shares the service, never holds its last reference.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ai/model_client.h"
#include "core/library/study_library.h"
#include "core/runtime/guarded_mutex.h"
#include "core/runtime/running_job.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/scan_review/records.h"
#include "protocol/scan_review/status.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ImageReference;
using ::lumivane::scan_review::ReviewProgress;
using ::lumivane::scan_review::ReviewStatusSummary;
using ::lumivane::scan_review::ScanReview;

// Where the review's events go. Sending is fire and forget; safe from any thread.
class ReviewEvents {
 public:
  virtual ~ReviewEvents() = default;
  virtual void status(const ReviewProgress& progress) = 0;
  virtual void workspace_changed() = 0;
  virtual void follow(const ImageReference& image) = 0;
};

// What a run talks to the model with: the client, the chosen model id (every stage but
// the batches) and the review model id (the batches).
struct RunModel {
  core::ai::ModelClientHandle client;
  std::string model;
  std::string review_model;
};

class ReviewService;

// What one run is handed. The run ends when it returns; it reports through the
// checkpoint, the phase and error texts and the events.
struct ReviewRun {
  std::shared_ptr<ReviewService> service;
  RunModel model;
  ScanReview checkpoint;  // as stored when the run was spawned
  core::runtime::StopFlag stop;
};
using RunReview = std::function<core::runtime::Task<void>(ReviewRun)>;

class ReviewService : public std::enable_shared_from_this<ReviewService> {
 public:
  // The run's slot is made under `parent`, which must outlive the service; `library` is
  // shared with the application; `run` is the body of every run.
  ReviewService(core::runtime::JobNode& parent,
                std::shared_ptr<core::library::StudyLibrary> library,
                std::unique_ptr<ReviewEvents> events, RunReview run);

  core::library::StudyLibrary& library() { return *library_; }
  // The sink, silent once the service is closed.
  ReviewEvents& events() { return guarded_; }

  // In one hold of the lock: refused while busy or once stopped; otherwise claims the run slot (the
  // service is starting) with a new stop flag.
  [[nodiscard]] std::expected<void, core::runtime::ClaimRefusal> claim();
  // Gives up a claim whose start failed (the service is idle again) and publishes the
  // status.
  void release_claim();
  // Starts a run of `checkpoint` on the worker pool with the claimed stop flag (a new one
  // without a claim; nothing while another run holds the slot), then publishes the
  // status. The error text is emptied; the phase keeps its text until the run sets its
  // own.
  void spawn_review_run(RunModel model, ScanReview checkpoint);
  // Sets the stop flag of the run, or of the claimed start; nothing without either.
  void pause();
  bool busy() const;
  // The stop flag of the run or of the claimed start; null when idle.
  core::runtime::StopFlag stop_flag() const;

  // The run's own state, each change published.
  void set_review_phase(std::string phase);
  void set_error(std::string error);
  // The end of a run that failed or paused: both texts in one hold of the lock, published
  // by the run's last status.
  void record_outcome(std::string error, std::string phase);
  // Records the checkpoint just saved, which the status reads while the service is busy
  // instead of loading it again.
  void remember_saved(const ScanReview& checkpoint);

  ReviewProgress build_review_status();
  ReviewStatusSummary build_review_tool_status();
  void publish_review_status();

  // Waits until no run task is left (for tests); answers whether that happened within
  // `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout);
  // For the end of the program: no event goes out any more; the run is paused and
  // waited for.
  void close();

 private:
  // The checkpoint a status reads: the last saved copy while busy, else the stored one.
  std::shared_ptr<const ScanReview> status_checkpoint();
  // The task body of one run; the run slot ends it.
  static core::runtime::Task<void> run_review_task(ReviewService* self, ReviewRun run);

  // Forwards to the sink until the service is closed.
  class GuardedEvents final : public ReviewEvents {
   public:
    explicit GuardedEvents(std::unique_ptr<ReviewEvents> sink) : sink_(std::move(sink)) {}
    void status(const ReviewProgress& progress) override {
      if (!closed.load()) sink_->status(progress);
    }
    void workspace_changed() override {
      if (!closed.load()) sink_->workspace_changed();
    }
    void follow(const ImageReference& image) override {
      if (!closed.load()) sink_->follow(image);
    }
    std::atomic<bool> closed = false;

   private:
    const std::unique_ptr<ReviewEvents> sink_;
  };

  const std::shared_ptr<core::library::StudyLibrary> library_;
  GuardedEvents guarded_;
  const RunReview run_;

  mutable core::runtime::GuardedMutex mutex_;
  std::string phase_ LUMIVANE_GUARDED_BY(mutex_);
  std::string error_ LUMIVANE_GUARDED_BY(mutex_);
  std::shared_ptr<const ScanReview> last_saved_ LUMIVANE_GUARDED_BY(mutex_);
  // The claim or the run, with its stop flag. Last, so that the run ends before the rest.
  core::runtime::RunningJob run_slot_;
};

}  // namespace lumivane::core::scan_review
