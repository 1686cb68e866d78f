#pragma once

// One run of a scan review: the stages in their order (plan, batches, calipers,
// verdict, report), each saved with the checkpoint, and the pause or failure at the end.
//
// Up to three batches are under way at once: each renders its frames (one batch at a
// time, under the run's render lock) and asks the model, with up to three attempts,
// while the run takes their answers strictly in order, applies and saves each. The jobs
// are tasks of their own; every run has an abandon flag that its jobs and their model
// requests watch, set when the run ends for any reason, and the run waits for all its
// jobs before it returns, so nothing of an ended run sends a request or an event.

#include <memory>
#include <string>
#include <vector>

#include "core/pixels/frame_cache.h"
#include "core/scan_review/apply_batch.h"
#include "core/scan_review/caliper_refine.h"
#include "core/scan_review/review_api.h"
#include "core/scan_review/review_plan.h"
#include "core/scan_review/review_service.h"

namespace lumivane::core::scan_review {

// What the run asks of the renderer and the model. Each operation ends with its result,
// a failure, or stopped (a failure of kind `stopped`).
class ReviewSteps {
 public:
  virtual ~ReviewSteps() = default;
  // The captures of a run of targets, in target order.
  virtual core::runtime::Task<StepResult<std::vector<ReviewCapture>>> render_batch(
      std::vector<::lumivane::scan_review::ReviewTarget> targets, core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<::lumivane::scan_review::ReviewResult>> review_batch(
      ::lumivane::scan_review::BatchReviewRequest request, core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<PlanOutcome>> plan(ScanReview checkpoint,
                                                            core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<RefineOutcome>> refine(ScanReview checkpoint,
                                                                core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<::lumivane::scan_review::ReviewVerdict>> synthesize(
      ScanReview checkpoint, core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<std::string>> draft_report(
      ScanReview checkpoint, core::runtime::StopFlag stop) = 0;
};

// The steps over the library, the frame cache and the run's model: the plan, the
// batches, the calipers, the verdict and the report.
std::shared_ptr<ReviewSteps> make_review_steps(std::shared_ptr<ReviewService> service,
                                               std::shared_ptr<core::pixels::FrameCache> frames,
                                               RunModel model, ReviewWindows windows);

// Runs the review to its end or its pause. Reports only through the
// checkpoint it saves, the service's texts and the events.
core::runtime::Task<void> run_review(ReviewRun run, std::shared_ptr<ReviewSteps> steps);

// `run_review` with `make_review_steps`: the body of every run of the application.
RunReview review_runner(std::shared_ptr<core::pixels::FrameCache> frames);

}  // namespace lumivane::core::scan_review
