/*
 * Carries a scan review from its saved checkpoint through the stages it still needs, and settles
 * the stored state when they end early. `review_runner` builds one `ReviewStepContext` per run and
 * hands it to `run_review`, which awaits `run_stages` and then joins the batch jobs. Batch data
 * goes from `BatchQueue` into a detached `run_batch_job`, back through a `BatchHandoff`, and from
 * there into the working checkpoint. The working checkpoint moves on to a batch's or the calipers'
 * result only after that result is saved, and `RunContext::last_saved` holds the state a pause or
 * failure is written from. Rendering runs on the blocking pool, while the stages themselves are
 * coroutines awaited one after another.
 */
#include "core/scan_review/review_runner.h"

#include <condition_variable>
#include <functional>
#include <optional>
#include <utility>

#include "core/library/workspace_rows.h"
#include "core/runtime/guarded_mutex.h"
#include "core/scan_review/review_report.h"
#include "core/scan_review/review_verdict.h"
#include "core/scan_review/run_flags.h"
#include "protocol/report/image_label.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using core::runtime::StopFlag;
using core::runtime::Task;

namespace {

// Targets per batch. With three batches queued ahead, at most 6 targets are in work or waiting to
// be taken at once.
constexpr std::size_t kBatchSize = 2;
constexpr std::size_t kQueuedBatches = 3;
// Counts the first request too: one request and up to two repeats.
constexpr int kAttempts = 3;
// The limit, in UTF-16 units, on a failure message before it is shown and stored with the
// checkpoint.
constexpr std::size_t kFailureUnits = 500;
// Goes to the service for a pause and for a failure alike; the recorded message, empty for a
// pause, tells the two apart.
constexpr std::string_view kPausedPhase = "Paused. Completed batches are saved.";

// ---- the production steps ----

constexpr std::string_view kRenderingStopped = "Rendering stopped unexpectedly. Resume to retry.";

// The steps of one run over the review service, the frame cache and the run's model:
// the three step interfaces in one object, made when the run starts.
class ReviewStepContext final : public ReviewSteps,
                                public ReviewMeasureSteps,
                                public ReviewVerdictSteps {
 public:
  // The blocking work below captures `this`, so the object must outlive each call's task. Batch
  // jobs see to that by holding the steps in a shared pointer of their own.
  ReviewStepContext(std::shared_ptr<ReviewService> service,
                    std::shared_ptr<core::pixels::FrameCache> frames, RunModel model,
                    ReviewWindows windows)
      : service_(std::move(service)),
        frames_(std::move(frames)),
        model_(std::move(model)),
        windows_(windows) {}

  // Shares its renderer with `render_sample`, so batch images and the verdict's samples pass the
  // same source check and use the same windows.
  Task<StepResult<std::vector<ReviewCapture>>> render_batch(std::vector<sr::ReviewTarget> targets,
                                                            StopFlag stop) override {
    return render_batch_captures(std::move(targets), std::move(stop));
  }

  Task<StepResult<sr::ReviewResult>> review_batch(sr::BatchReviewRequest request,
                                                  StopFlag stop) override {
    return scan_review::review_batch(model_.client, model_.review_model, std::move(request),
                                     std::move(stop));
  }

  // The phase is set before the model is asked, so the status already names this step during the
  // wait. The studies are a snapshot taken at the call.
  Task<StepResult<PlanOutcome>> plan(ScanReview checkpoint, StopFlag stop) override {
    service_->set_review_phase("AI is planning the review\u2026");
    return plan_review(model_.client, model_.model, std::move(checkpoint),
                       core::library::snapshot_studies(service_->library()), std::move(stop));
  }

  // Goes through a coroutine of its own because it needs the stored annotations first, and reading
  // them can fail.
  Task<StepResult<RefineOutcome>> refine(ScanReview checkpoint, StopFlag stop) override {
    return refine_review_measurements(std::move(checkpoint), std::move(stop));
  }

  // Passes this object as the verdict's step interface, so the work calls back into
  // `render_sample`, `recheck`, `impression` and `set_phase` below.
  Task<StepResult<sr::ReviewVerdict>> synthesize(ScanReview checkpoint, StopFlag stop) override {
    return synthesize_verdict(*this, std::move(checkpoint), std::move(stop));
  }

  Task<StepResult<std::string>> draft_report(ScanReview checkpoint, StopFlag stop) override {
    service_->set_review_phase("AI is drafting the report\u2026");
    return draft_review_report(model_.client, model_.model, std::move(checkpoint),
                               core::library::snapshot_studies(service_->library()),
                               std::move(stop));
  }

  // ---- the calipers ----

  Task<StepResult<sr::ReviewMeasureResult>> measure(sr::MeasureRequest request,
                                                    StopFlag stop) override {
    return measure_on_crop(model_.client, model_.model, std::move(request), std::move(stop));
  }

  void follow(const ImageReference& image) override { service_->events().follow(image); }

  Task<StepResult<ZoomedCapture>> render_refine_crop(lumivane::dicom::SeriesSummary series,
                                                     std::uint64_t frame_index,
                                                     std::optional<TargetWindow> window,
                                                     Vec3 center, StopFlag stop) override {
    // The lambda owns the series and a copy of the stop flag, since it runs on another thread.
    // `*stop` lends the renderer the flag itself, so a stop set during the render can be seen.
    auto rendering = core::runtime::run_blocking(
        [this, series = std::move(series), frame_index, window, center, stop] {
          const CaptureSource source{service_->library(), *frames_};
          return render_single_capture(source, series, frame_index, window, center, 3.0, *stop);
        });
    auto rendered = co_await rendering;
    // Two results are nested here. The outer one is missing when the blocking work itself broke
    // off, which becomes the fixed resume text; the inner one is the renderer's own result or
    // failure and is passed on as it is.
    if (!rendered)
      co_return std::unexpected(Failure{FailureKind::internal, std::string(kRenderingStopped)});
    co_return std::move(*rendered);
  }

  Task<StepResult<std::vector<ReviewCapture>>> render_whole(lumivane::dicom::SeriesSummary series,
                                                            std::uint64_t frame_index,
                                                            std::string alias,
                                                            std::optional<TargetWindow> window,
                                                            StopFlag stop) override {
    auto rendering = core::runtime::run_blocking(
        [this, series = std::move(series), frame_index, alias = std::move(alias), window, stop] {
          const CaptureSource source{service_->library(), *frames_};
          // Uses the current windows whatever the run's window option is, unlike the batch
          // renders, which use `windows_`.
          return render_captures(source, series, frame_index, alias, ReviewWindows::current, window,
                                 *stop);
        });
    auto rendered = co_await rendering;
    if (!rendered)
      co_return std::unexpected(Failure{FailureKind::internal, std::string(kRenderingStopped)});
    co_return std::move(*rendered);
  }

  // ---- the verdict ----

  Task<StepResult<std::vector<ReviewCapture>>> render_sample(std::vector<sr::ReviewTarget> targets,
                                                             StopFlag stop) override {
    return render_batch_captures(std::move(targets), std::move(stop));
  }

  Task<StepResult<sr::ReviewAdjudication>> recheck(sr::AdjudicationRequest request,
                                                   StopFlag stop) override {
    return recheck_disagreement(model_.client, model_.model, std::move(request), std::move(stop));
  }

  Task<StepResult<sr::ReviewSynthesis>> impression(sr::SynthesisRequest request,
                                                   StopFlag stop) override {
    return write_review_impression(model_.client, model_.model, std::move(request),
                                   std::move(stop));
  }

  void set_phase(std::string phase) override { service_->set_review_phase(std::move(phase)); }

 private:
  // The captures of `targets` in target order, rendered one after the other on the
  // blocking pool.
  Task<StepResult<std::vector<ReviewCapture>>> render_batch_captures(
      std::vector<sr::ReviewTarget> targets, StopFlag stop) {
    // All targets of the call render in one blocking job, so a batch takes up one pool thread and
    // its captures keep their order.
    auto rendering = core::runtime::run_blocking(
        [this, targets = std::move(targets), stop] { return render_targets(targets, *stop); });
    auto rendered = co_await rendering;
    if (!rendered) {
      co_return std::unexpected(Failure{FailureKind::internal, std::string(kRenderingStopped)});
    }
    co_return std::move(*rendered);
  }

  // Reads the annotations at the time of the call, so marks saved by this run's batches are among
  // the rows. If the section can't be read, the step fails before any measuring starts.
  Task<StepResult<RefineOutcome>> refine_review_measurements(ScanReview checkpoint, StopFlag stop) {
    service_->set_review_phase("AI is re-measuring findings on zoomed views\u2026");
    auto studies = core::library::snapshot_studies(service_->library());
    auto rows = core::library::load_workspace_section(service_->library(), "annotations");
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    auto refining = refine_measurements(*this, std::move(checkpoint), std::move(studies),
                                        workspace::read_annotation_rows(*rows), std::move(stop));
    // Awaited here instead of returned, because this function is itself a coroutine, and its frame
    // keeps the refining task alive until it ends.
    co_return co_await refining;
  }

  // All or nothing: the first stop, missing image or render failure drops the captures already
  // made. The stop is looked at before each target and is also handed to the renderer.
  StepResult<std::vector<ReviewCapture>> render_targets(
      const std::vector<sr::ReviewTarget>& targets, const std::atomic<bool>& stop) {
    const auto studies = core::library::snapshot_studies(service_->library());
    const CaptureSource source{service_->library(), *frames_};
    std::vector<ReviewCapture> captures;
    for (const auto& target : targets) {
      if (stop.load()) return std::unexpected(Failure::stopped());
      const auto found = report::find_library_image(
          std::span<const lumivane::dicom::StudySummary>(studies), target.target);
      // A target is accepted only if the library still has its image and the instance hash equals
      // the one in the checkpoint. Without the hash check, an image replaced between pause and
      // resume would be reviewed as if it were the planned one.
      if (!found || found->instance->hash != target.hash) {
        return std::unexpected(Failure{FailureKind::invalid_data,
                                       "A source image is missing or has changed. Restore the "
                                       "original study before resuming."});
      }
      // Sent after the check and before the render, so a view is never told to follow an image
      // that was rejected.
      service_->events().follow(target.target);
      auto made = render_captures(source, *found->series, found->frame_index, target.series,
                                  windows_, target.window, stop);
      if (!made) return std::unexpected(std::move(made.error()));
      // A target can yield several captures; they are laid out flat, so positions in the result
      // are not target indexes.
      for (auto& capture : *made) captures.push_back(std::move(capture));
    }
    return captures;
  }

  const std::shared_ptr<ReviewService> service_;
  const std::shared_ptr<core::pixels::FrameCache> frames_;
  const RunModel model_;
  const ReviewWindows windows_;
};

// ---- the batch pipeline ----

struct BatchJobResult {
  // The captures and the request travel with the answer because `apply_batch_result` reads it
  // against exactly what the model was shown.
  std::vector<ReviewCapture> captures;
  sr::ReviewResult answer;
  sr::BatchReviewRequest request;
};
using JobOutcome = StepResult<BatchJobResult>;

// Where a batch job leaves its outcome for the run, which takes it once, in queue order.
class BatchHandoff {
 public:
  // The job and the run can arrive in either order. If the run is already waiting, the outcome
  // goes straight to its callback; otherwise it is parked in `outcome_` until `take`. Meant to be
  // called once per job.
  void deliver(JobOutcome outcome) {
    core::runtime::GuardedLock lock(mutex_);
    if (waiter_) {
      auto waiter = std::move(waiter_);
      // A moved-from callable is left in an unspecified state, so it is cleared explicitly to keep
      // the `if (waiter_)` test meaningful.
      waiter_ = nullptr;
      // The callback may resume the run, so it is called without the lock; code it reaches could
      // otherwise block on this same mutex.
      lock.unlock();
      waiter(std::move(outcome));
      lock.lock();
    } else {
      outcome_ = std::move(outcome);
    }
    // Set only after the callback has returned, so `wait_ended` can't report a job as ended while
    // its outcome is still being handed over.
    done_ = true;
    ended_.notify_all();
  }
  // Takes one waiter, once. A parked outcome is delivered at once on the caller's thread;
  // otherwise the waiter is stored for `deliver`, on the job's side.
  void take(std::move_only_function<void(JobOutcome)> waiter) {
    core::runtime::GuardedLock lock(mutex_);
    if (outcome_) {
      JobOutcome outcome = std::move(*outcome_);
      outcome_.reset();
      lock.unlock();
      waiter(std::move(outcome));
      return;
    }
    waiter_ = std::move(waiter);
  }
  // Blocks its thread, so the run calls it on the blocking pool. It also covers jobs whose outcome
  // was never taken, because `deliver` sets `done_` in both cases.
  void wait_ended() {
    core::runtime::GuardedLock lock(mutex_);
    while (!done_) ended_.wait(lock);
  }

 private:
  core::runtime::GuardedMutex mutex_;
  std::condition_variable_any ended_;
  std::optional<JobOutcome> outcome_ LUMIVANE_GUARDED_BY(mutex_);
  std::move_only_function<void(JobOutcome)> waiter_ LUMIVANE_GUARDED_BY(mutex_);
  bool done_ LUMIVANE_GUARDED_BY(mutex_) = false;
};

// The run's render lock, taken in queue order: job n renders only after jobs 0 to n-1
// have rendered (or failed to), so frames are rendered, and followed, in target order.
class RenderTurnLock {
 public:
  // Waits for the turn; false once `stop` is set first (looked at every 50 ms).
  bool wait(std::uint64_t turn, const std::atomic<bool>& stop) {
    core::runtime::GuardedLock lock(mutex_);
    while (serving_ != turn) {
      if (stop.load()) return false;
      // Setting the stop flag does not notify this condition, so the wait is timed and the flag is
      // read again on every round.
      changed_.wait_for(lock, core::runtime::kStopPollInterval);
    }
    // A turn reached after the stop is refused as well. The caller then does not pass the turn on;
    // later jobs leave through the same stop flag.
    return !stop.load();
  }
  // Called only by the job that holds the turn: after job 2 passes, `serving_` is 3. All waiters
  // are woken because each waits for a different number and only one of them can go on.
  void pass(std::uint64_t turn) {
    {
      const core::runtime::GuardedLock lock(mutex_);
      serving_ = turn + 1;
    }
    changed_.notify_all();
  }

 private:
  core::runtime::GuardedMutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t serving_ LUMIVANE_GUARDED_BY(mutex_) = 0;
};

// Everything a detached job needs, held by value or by shared pointer, so it doesn't depend on the
// stage that queued it.
struct BatchJob {
  std::uint64_t turn = 0;  // the job's place in the queue
  std::uint64_t start = 0, end = 0;
  sr::BatchReviewRequest request;  // without its images, which the job renders
  std::vector<sr::ReviewTarget> targets;
  std::shared_ptr<ReviewSteps> steps;
  std::shared_ptr<RenderTurnLock> render_lock;
  // Stops the run's work: set by the run's own stop or when the run ends, whichever comes
  // first.
  StopFlag work_stop;
  StopFlag stop;  // the run's own: `work_stop` follows it only within a few milliseconds
};

Task<JobOutcome> run_batch_job(BatchJob job) {
  // Looks at both flags, because for a moment after a pause `work_stop` may not be set yet, and an
  // answer arriving then must not count as a success.
  const auto work_stopped = [&] { return job.work_stop->load() || job.stop->load(); };
  if (work_stopped()) co_return std::unexpected(Failure::stopped());
  auto locking =
      core::runtime::run_blocking([lock = job.render_lock, work_stop = job.work_stop,
                                   turn = job.turn] { return lock->wait(turn, *work_stop); });
  auto held = co_await locking;
  if (!held || !*held) co_return std::unexpected(Failure::stopped());
  // Copies the half-open range from `start` to `end`: with 2 and 4, targets 2 and 3.
  auto rendering = job.steps->render_batch(
      std::vector<sr::ReviewTarget>(job.targets.begin() + static_cast<std::ptrdiff_t>(job.start),
                                    job.targets.begin() + static_cast<std::ptrdiff_t>(job.end)),
      job.work_stop);
  auto rendered = co_await rendering;
  // Passed on before the result is looked at, so a failed render still lets the next job start. It
  // also comes before the model is asked, so the next batch can render while this one waits for
  // its answer.
  job.render_lock->pass(job.turn);
  if (!rendered) co_return std::unexpected(std::move(rendered.error()));
  if (work_stopped()) co_return std::unexpected(Failure::stopped());
  // The images are added once, before the attempts, so a repeat sends the same captures without
  // rendering again. `rendered` stays whole because it is returned with the answer.
  for (const auto& capture : *rendered) job.request.images.push_back(request_capture(capture));
  Failure last;
  // Any failure other than a stop uses up an attempt, and the next one follows without a delay.
  // The request is copied into each call so that it is still there for a repeat and for the
  // result. After the third failure only the last message is reported.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto asking = job.steps->review_batch(job.request, job.work_stop);
    auto answer = co_await asking;
    if (answer) {
      if (work_stopped()) co_return std::unexpected(Failure::stopped());
      co_return BatchJobResult{std::move(*rendered), std::move(*answer), std::move(job.request)};
    }
    // A failure seen while the run is stopping is reported as stopped, so a pause isn't shown as a
    // model error.
    if (is_stopped(answer.error()) || work_stopped()) co_return std::unexpected(Failure::stopped());
    last = std::move(answer.error());
  }
  co_return std::unexpected(std::move(last));
}

// The run's state shared with the outcome handling.
struct RunContext {
  ReviewService& service;
  std::shared_ptr<ReviewSteps> steps;
  StopFlag stop;
  core::runtime::GuardedMutex saved_mutex;
  // The newest checkpoint known to be stored. It can differ from the working one, which stages
  // change before they save, so the end of the run writes from this copy.
  ScanReview last_saved LUMIVANE_GUARDED_BY(saved_mutex);

  bool stopped() const { return stop->load(); }

  // Saves first, and only after success updates `last_saved`, the service's copy and the
  // listeners, so none of them shows a state that was not stored. `expected_cursor` is the cursor
  // from before the change being saved, not the new one.
  std::expected<void, Failure> save_review_batch(const ScanReview& checkpoint,
                                                 const std::optional<BatchItems>& items,
                                                 std::uint64_t expected_cursor) {
    const auto studies = core::library::snapshot_studies(service.library());
    auto saved =
        save_review_checkpoint(service.library(), studies, checkpoint, items, expected_cursor);
    if (!saved) return saved;
    {
      // The lock covers the copy alone and is released before the service and its listeners are
      // called.
      const core::runtime::GuardedLock lock(saved_mutex);
      last_saved = checkpoint;
    }
    service.remember_saved(checkpoint);
    service.events().workspace_changed();
    service.publish_review_status();
    return {};
  }
};

// Turns a zero-based half-open range into a one-based inclusive text: start 2, end 4, total 9
// gives "images 3–4 of 9".
std::string inspecting_phase(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
  return "AI is inspecting images " + std::to_string(start + 1) + "\u2013" + std::to_string(end) +
         " of " + std::to_string(total);
}

// A stage's outcome: none when it is done (or had nothing to do), else the failure
// that ends the run (stopped included).
using StageOutcome = std::optional<Failure>;

// The checkpoint as running, saved before any stage.
StageOutcome save_running_checkpoint(RunContext& ctx, const ScanReview& checkpoint) {
  ReviewService& service = ctx.service;
  const auto studies = core::library::snapshot_studies(service.library());
  auto saved = save_review_checkpoint(service.library(), studies, checkpoint, std::nullopt,
                                      checkpoint.cursor);
  // `last_saved` needs no update here: the run's context was made from this same checkpoint,
  // already marked as running.
  if (!saved) return std::move(saved.error());
  service.remember_saved(checkpoint);
  service.events().workspace_changed();
  return std::nullopt;
}

// The checkpoint saved after a stage that made no workspace items.
StageOutcome save_stage_checkpoint(RunContext& ctx, const ScanReview& checkpoint) {
  if (auto saved = ctx.save_review_batch(checkpoint, BatchItems{}, checkpoint.cursor); !saved) {
    return std::move(saved.error());
  }
  return std::nullopt;
}

// A verdict or a report kept: the review is complete again.
void mark_complete(ScanReview& checkpoint) {
  checkpoint.status = sr::ReviewState::complete;
  checkpoint.updatedAt = format_review_time();
}

// Like the other stages, it takes the context and the checkpoint by reference. That holds because
// `run_stages` owns the checkpoint and awaits each stage to its end before going on.
Task<StageOutcome> plan_stage(RunContext& ctx, ScanReview& checkpoint) {
  auto planning = ctx.steps->plan(checkpoint, ctx.stop);
  auto planned = co_await planning;
  if (!planned) co_return std::move(planned.error());
  if (ctx.stopped()) co_return Failure::stopped();
  // Cut before saving, since the plan is stored and also sent with every batch request; the limit
  // is in UTF-16 units.
  checkpoint.plan = cut_to_utf16_units(planned->plan, 3000);
  checkpoint.checklist = std::move(planned->checklist);
  checkpoint.status = sr::ReviewState::running;
  checkpoint.error.clear();
  checkpoint.updatedAt = format_review_time();
  co_return save_stage_checkpoint(ctx, checkpoint);
}

// The queue of the batch stage: up to three jobs ahead of the batch the run waits for.
struct BatchQueue {
  std::vector<std::shared_ptr<BatchHandoff>>& jobs;  // every job of the run, in queue order
  StopFlag work_stop;                                // the jobs' flag (`BatchJob::work_stop`)
  std::uint64_t total = 0;
  // Starts at the checkpoint's cursor, so a resumed review queues only what is left. `taken` and
  // the job turns still count from 0 within the run.
  std::uint64_t next = 0;  // the first target not yet queued
  std::size_t taken = 0;   // jobs whose outcome the run has taken
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // of every job, in order
  std::shared_ptr<RenderTurnLock> render_lock;

  // No job is waiting to be taken. After `fill` this means that every target has been queued and
  // its job taken.
  bool empty() const { return taken == jobs.size(); }

  // Queues jobs from copies of `checkpoint` until three wait or every target is queued.
  void fill(const RunContext& ctx, const ScanReview& checkpoint) {
    while (jobs.size() - taken < kQueuedBatches && next < total) {
      // With 5 targets from 0 this gives the ranges 0–2, 2–4 and 4–5, the end excluded; the last
      // batch has a single target.
      const std::uint64_t start = next, end = std::min<std::uint64_t>(start + kBatchSize, total);
      next = end;
      ranges.emplace_back(start, end);
      // `jobs.size()` is read before the job is added, so it is the job's own index. It serves as
      // the render turn and matches the index into `ranges`; both rely on `jobs` being empty when
      // the stage begins.
      start_job(BatchJob{jobs.size(), start, end, batch_request(checkpoint, start, total),
                         checkpoint.targets, ctx.steps, render_lock, work_stop, ctx.stop});
    }
  }

  // The next job's outcome, once it has one.
  core::runtime::answer_of<JobOutcome> take() {
    // Needs a queue that is not empty. The slot is held by shared pointer in the callback, so it
    // lives on whatever happens to the vector.
    auto slot = jobs[taken++];
    return core::runtime::answer_of<JobOutcome>(
        [slot](std::move_only_function<void(JobOutcome)> answer) {
          slot->take(std::move(answer));
        });
  }

 private:
  // The request of the batch from `start`, without its images, which the job renders.
  static sr::BatchReviewRequest batch_request(const ScanReview& checkpoint, std::uint64_t start,
                                              std::uint64_t total) {
    // The summary is the one known when the job is queued, not when it is asked. The first three
    // batches share the starting summary; the fourth is queued once the first is saved, and so
    // lacks what the second and third found. `completed` is the batch's own start, which can be
    // ahead of the saved cursor.
    return {.instruction = checkpoint.options.instruction,
            .mark = checkpoint.options.mark,
            .measure = checkpoint.options.measure,
            .previousSummary = checkpoint.summary,
            .plan = checkpoint.plan,
            .checklist = checkpoint.checklist,
            .completed = static_cast<std::uint32_t>(start),
            .total = static_cast<std::uint32_t>(total),
            .images = {}};
  }

  void start_job(BatchJob job) {
    auto slot = std::make_shared<BatchHandoff>();
    jobs.push_back(slot);
    // A task that ended abnormally arrives as a text and is delivered as an internal failure. Both
    // branches must deliver, because the run's final join waits for every slot.
    core::runtime::start_detached(run_batch_job(std::move(job)), [slot](std::expected<JobOutcome,
                                                                                      std::string>
                                                                            outcome) {
      if (outcome) {
        slot->deliver(std::move(*outcome));
      } else {
        slot->deliver(std::unexpected(Failure{FailureKind::internal, std::move(outcome.error())}));
      }
    });
  }
};

// One batch's answer applied to the working checkpoint and saved with its items.
StageOutcome save_batch_result(RunContext& ctx, ScanReview& checkpoint, BatchJobResult result) {
  // Works towards a new checkpoint and leaves the working one alone until the save succeeds. If
  // applying or saving fails, the cursor still points at this batch, and a resume does it again.
  auto applied =
      apply_batch_result(checkpoint, result.captures, std::move(result.answer), result.request);
  if (!applied) return std::move(applied.error());
  ctx.service.set_review_phase("Saving observations and marks\u2026");
  BatchItems items{std::move(applied->annotations),
                   std::move(applied->keyImages),
                   std::move(applied->notes),
                   {}};
  // The new checkpoint goes with the old cursor: for the batch from 2 to 4, the expected cursor is
  // 2.
  if (auto saved = ctx.save_review_batch(applied->checkpoint, items, checkpoint.cursor); !saved) {
    return std::move(saved.error());
  }
  checkpoint = std::move(applied->checkpoint);
  return std::nullopt;
}

// The batches from the checkpoint's cursor to the last target, each answer taken in
// queue order, applied and saved.
Task<StageOutcome> batch_stage(RunContext& ctx, ScanReview& checkpoint, StopFlag work_stop,
                               std::vector<std::shared_ptr<BatchHandoff>>& jobs) {
  const std::uint64_t total = checkpoint.targets.size();
  BatchQueue queue{jobs,
                   std::move(work_stop),
                   total,
                   checkpoint.cursor,
                   0,
                   {},
                   std::make_shared<RenderTurnLock>()};
  // The cursor, moved by each saved batch, drives the loop, while the queue runs ahead of it. A
  // batch that fails ends the stage at once, so answers of later batches that are already back are
  // not applied.
  while (checkpoint.cursor < total) {
    if (ctx.stopped()) co_return Failure::stopped();
    queue.fill(ctx, checkpoint);
    // Guards the index into `ranges` and the `take` below, which both need a waiting job.
    if (queue.empty()) break;
    // Read before `take`, which moves `taken` on to the next job.
    const auto [start, end] = queue.ranges[queue.taken];
    ctx.service.set_review_phase(inspecting_phase(start, end, total));
    auto waiting = queue.take();
    JobOutcome outcome = co_await waiting;
    if (!outcome) co_return std::move(outcome.error());
    // The stop may come while the answer is awaited; the batch is then left unsaved and is done
    // again on resume.
    if (ctx.stopped()) co_return Failure::stopped();
    if (auto failed = save_batch_result(ctx, checkpoint, std::move(*outcome))) co_return failed;
  }
  co_return std::nullopt;
}

// False for a review without batches or measurements, so the caliper stage is skipped when there
// is nothing to refine.
bool has_unrefined_measurement(const ScanReview& checkpoint) {
  return std::ranges::any_of(checkpoint.batches, [](const sr::ReviewBatch& b) {
    return std::ranges::any_of(b.measurements,
                               [](const sr::BatchMeasurement& m) { return !m.refined; });
  });
}

Task<StageOutcome> refine_stage(RunContext& ctx, ScanReview& checkpoint) {
  auto refining = ctx.steps->refine(checkpoint, ctx.stop);
  auto refined = co_await refining;
  if (!refined) co_return std::move(refined.error());
  if (ctx.stopped()) co_return Failure::stopped();
  // The refined checkpoint and its workspace items are saved together, and the working copy is
  // replaced only afterwards, as with a batch.
  if (auto saved = ctx.save_review_batch(refined->checkpoint, refined->items, checkpoint.cursor);
      !saved) {
    co_return std::move(saved.error());
  }
  checkpoint = std::move(refined->checkpoint);
  co_return std::nullopt;
}

// Saves the review as complete before any report is drafted, so a pause during the report leaves a
// finished review with its verdict.
Task<StageOutcome> verdict_stage(RunContext& ctx, ScanReview& checkpoint) {
  auto judging = ctx.steps->synthesize(checkpoint, ctx.stop);
  auto verdict = co_await judging;
  if (!verdict) co_return std::move(verdict.error());
  if (ctx.stopped()) co_return Failure::stopped();
  checkpoint.verdict = std::move(*verdict);
  mark_complete(checkpoint);
  co_return save_stage_checkpoint(ctx, checkpoint);
}

Task<StageOutcome> report_stage(RunContext& ctx, ScanReview& checkpoint) {
  auto drafting = ctx.steps->draft_report(checkpoint, ctx.stop);
  auto report = co_await drafting;
  if (!report) co_return std::move(report.error());
  if (ctx.stopped()) co_return Failure::stopped();
  // The report's limit is 30,000 UTF-16 units; a longer one loses its end.
  checkpoint.report = cut_to_utf16_units(*report, 30'000);
  mark_complete(checkpoint);
  co_return save_stage_checkpoint(ctx, checkpoint);
}

// The stages that are still to do, in their order.
Task<StageOutcome> run_stages(RunContext& ctx, ScanReview checkpoint, StopFlag work_stop,
                              std::vector<std::shared_ptr<BatchHandoff>>& jobs) {
  // Each stage looks at the checkpoint to see whether its work is already there, so a resume
  // enters at the first one still missing. The first failure ends the sequence, and later stages
  // are not tried.
  if (auto failed = save_running_checkpoint(ctx, checkpoint)) co_return failed;
  // Planning is only for a review that has not begun: with a cursor above 0 the batches go on with
  // the plan as it is, even an empty one.
  if (checkpoint.plan.empty() && checkpoint.cursor == 0) {
    auto planning = plan_stage(ctx, checkpoint);
    if (auto failed = co_await planning) co_return failed;
  }
  auto batches = batch_stage(ctx, checkpoint, std::move(work_stop), jobs);
  if (auto failed = co_await batches) co_return failed;
  // The calipers are checked before the verdict only: once a verdict is made, what it
  // was made from stays, and a resume for the report alone drafts the report alone.
  if (checkpoint.options.measure && !checkpoint.verdict && has_unrefined_measurement(checkpoint)) {
    auto refining = refine_stage(ctx, checkpoint);
    if (auto failed = co_await refining) co_return failed;
  }
  if (!checkpoint.verdict) {
    auto judging = verdict_stage(ctx, checkpoint);
    if (auto failed = co_await judging) co_return failed;
  }
  // Drafted when the option is on and no report is stored, so a failed draft is tried again on the
  // next run.
  if (checkpoint.options.report && checkpoint.report.empty()) {
    auto drafting = report_stage(ctx, checkpoint);
    if (auto failed = co_await drafting) co_return failed;
  }
  co_return std::nullopt;
}

}  // namespace

std::shared_ptr<ReviewSteps> make_review_steps(std::shared_ptr<ReviewService> service,
                                               std::shared_ptr<core::pixels::FrameCache> frames,
                                               RunModel model, ReviewWindows windows) {
  return std::make_shared<ReviewStepContext>(std::move(service), std::move(frames),
                                             std::move(model), windows);
}

Task<void> run_review(ReviewRun run, std::shared_ptr<ReviewSteps> steps) {
  ReviewService& service = *run.service;
  ScanReview checkpoint = std::move(run.checkpoint);
  checkpoint.status = sr::ReviewState::running;
  checkpoint.error.clear();
  // `last_saved` starts as the running checkpoint, so even a failure of the very first save has a
  // state to write the pause from.
  RunContext ctx{service, std::move(steps), run.stop, {}, checkpoint};
  // The jobs' flag: set by a pause, or by the end of the run, whatever ended it.
  LinkedFlag work_stop({run.stop});
  // Owned here and not by the batch stage, so the jobs can still be joined after that stage has
  // failed or thrown.
  std::vector<std::shared_ptr<BatchHandoff>> jobs;
  std::optional<Failure> failure;
  // An exception becomes an ordinary failure, so the steps below, the join above all, take place
  // whichever way the stages ended. The `co_await`s must also stay outside the handler, where the
  // language forbids them.
  try {
    auto stages = run_stages(ctx, checkpoint, work_stop.flag(), jobs);
    failure = co_await stages;
  } catch (...) {
    failure =
        Failure{FailureKind::internal, core::runtime::abnormal_end_text(std::current_exception())};
  }
  // Set before the join: jobs waiting for a render turn leave only through this flag, and the join
  // would otherwise wait on them.
  work_stop.flag()->store(true);
  if (!jobs.empty()) {
    // Joined on the blocking pool because `wait_ended` blocks. The lambda borrows `jobs`, which is
    // sound since this coroutine stays suspended until it returns.
    auto joining = core::runtime::run_blocking([&jobs] {
      for (const auto& job : jobs) job->wait_ended();
    });
    co_await joining;
  }

  if (!failure) {
    service.set_review_phase("Every planned image has been processed.");
    co_return;
  }
  // The run's own stop wins over the failure's kind: an error that comes up during a pause is
  // treated as the pause, and its message is not recorded.
  const bool stopped = run.stop->load() || is_stopped(*failure);
  const std::string recorded =
      stopped ? std::string() : cut_to_utf16_units(failure->message, kFailureUnits);
  service.record_outcome(recorded, std::string(kPausedPhase));
  ScanReview copy;
  {
    const core::runtime::GuardedLock lock(ctx.saved_mutex);
    copy = ctx.last_saved;
  }
  // A stored checkpoint that is complete stays so after a pause; a failure after it (a
  // verdict or a report) is stored too, so that it is still shown after a restart.
  if (copy.status != sr::ReviewState::complete || !recorded.empty()) {
    copy.status = sr::ReviewState::paused;
    copy.error = recorded;
    copy.updatedAt = format_review_time();
    const auto studies = core::library::snapshot_studies(service.library());
    // Saved without workspace items and with an unchanged cursor: only the state, the error text
    // and the time are new.
    if (auto saved =
            save_review_checkpoint(service.library(), studies, copy, std::nullopt, copy.cursor);
        saved) {
      service.remember_saved(copy);
      service.events().workspace_changed();
    } else {
      // The paused state could not be stored, so the save's own message takes the place of the
      // run's in what the service is told.
      service.record_outcome(
          saved.error().kind == FailureKind::stopped ? "Cancelled." : saved.error().message,
          std::string(kPausedPhase));
    }
  }
  service.publish_review_status();
}

RunReview review_runner(std::shared_ptr<core::pixels::FrameCache> frames) {
  // A plain function that returns the task of `run_review`, not a coroutine, so the task doesn't
  // depend on this lambda's captures. The steps are made first because they read `run`, which is
  // then moved away.
  return [frames](ReviewRun run) -> Task<void> {
    auto steps = make_review_steps(run.service, frames, run.model, run.checkpoint.options.windows);
    return run_review(std::move(run), std::move(steps));
  };
}

}  // namespace lumivane::core::scan_review
