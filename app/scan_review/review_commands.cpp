/*
 * Runs the page's review commands against one shared review service and the checkpoint stored in
 * the library. Start and resume follow the same path: refuse in local mode, open the provider,
 * look up the state, claim the service, then hand model and checkpoint to a spawned run and answer
 * without waiting for it. The run reports back through AppReviewEvents, which turns progress into
 * application events. Pausing, the update guard and the local-mode follower look for an existing
 * service and do not create one, while the status queries may.
 */
#include "app/scan_review/review_commands.h"

#include <utility>

#include "app/ai/ai_setup_slot.h"
#include "app/ai/model_factories.h"
#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/scan_review/scan_review_slot.h"
#include "app/update/update_slot.h"
#include "app/workspace/workspace_commands.h"
#include "core/net/policy.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/review_runner.h"
#include "core/scan_review/review_start.h"
#include "protocol/events/table.h"
#include "protocol/scan_review/rules.h"

namespace lumivane::app {

namespace review = core::scan_review;
using core::runtime::Task;

namespace {

constexpr std::string_view kNeedsCloud =
    "Scan review needs a cloud model: a model on this computer takes minutes per image and "
    "misses findings.";
constexpr std::string_view kAlreadyRunningStart =
    "A review is already running. Pause it before starting another.";
constexpr std::string_view kAlreadyRunning = "A review is already running.";
constexpr std::string_view kNothingToResume = "There is no unfinished review to resume.";
constexpr std::string_view kStarted =
    "Review started. Marks and observations appear in the viewer as each batch completes.";

// Owned by the review service, which lives as long as its slot holds it. The handle is kept by
// reference, so it must outlive the service.
class AppReviewEvents final : public review::ReviewEvents {
 public:
  explicit AppReviewEvents(AppHandle& app) : app_(app) {}
  void status(const scan_review::ReviewProgress& progress) override {
    app_.emit(events::make_event(events::kReviewStatus, progress));
  }
  void workspace_changed() override { emit_workspace_changed(app_); }
  void follow(const scan_review::ImageReference& image) override {
    app_.emit(events::make_event(events::kReviewFollow, image));
  }

 private:
  AppHandle& app_;
};

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Takes the provider by value so that its client can be moved into the run; the two model settings
// are copied from its config.
review::RunModel run_model_of(ReviewProvider provider) {
  return {std::move(provider.client), provider.config.model, provider.config.review_model};
}

// A checkpoint is unfinished while images remain, while the verdict is missing, or while a
// requested report is still empty. With 40 targets and a cursor of 40, a review that has its
// verdict but lacks the report it was asked for can still be resumed.
bool is_resumable(const scan_review::ScanReview& checkpoint) {
  return checkpoint.cursor < checkpoint.targets.size() || !checkpoint.verdict ||
         (checkpoint.options.report && checkpoint.report.empty());
}

}  // namespace

std::shared_ptr<review::ReviewService> review_service(AppHandle& app, AppState& state) {
  ScanReviewSlot& slot = *state.scan_review;
  std::lock_guard lock(slot.mutex);
  if (!slot.service) {
    // Made under the lock, so two first commands cannot each build a service. The events go
    // through the `app` of the call that got here first; later calls get the same service whatever
    // handle they pass.
    slot.service = std::make_shared<review::ReviewService>(
        slot.jobs, state.library, std::make_unique<AppReviewEvents>(app),
        review::review_runner(state.frame_cache));
  }
  return slot.service;
}

std::shared_ptr<review::ReviewService> existing_review_service(ScanReviewSlot& slot) {
  std::lock_guard lock(slot.mutex);
  // The copy of the pointer keeps the service alive for the caller after the lock is released.
  return slot.service;
}

void stop_scan_review(ScanReviewSlot& slot) {
  // The slot's mutex is already released when pause() runs, so a slow pause does not hold up other
  // commands that look up the service.
  if (auto service = existing_review_service(slot)) service->pause();
}

Task<std::expected<scan_review::ReviewStartResult, std::string>> review_start(
    AppHandle& app, scan_review::ReviewOptions options, std::string seriesId,
    bool replacePrevious) {
  // The text is checked before a provider is opened, so a refused instruction costs nothing.
  if (auto checked =
          scan_review::trim_and_check_text(options.instruction, 4000, "review instruction");
      !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  if (core::net::local_mode_on()) co_return refuse(kNeedsCloud);
  auto opening = open_review_provider(app);
  auto provider = co_await opening;
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto state = ready_state(app, "review_start");
  if (!state) co_return std::unexpected(std::move(state.error()));
  const auto service = review_service(app, **state);
  // The claim comes before the checkpoint is created, so a start that is refused as already
  // running leaves the stored review untouched, even with `replacePrevious` set.
  if (auto claimed = service->claim(); !claimed)
    co_return refuse(claim_refusal_text(claimed.error(), kAlreadyRunningStart));

  auto created = review::create_review_checkpoint(*service, options, seriesId, replacePrevious);
  if (!created) {
    // Nothing will be spawned on this path, so the claim has to be given back here; otherwise
    // later starts would be refused. A new failure path between the claim and the spawn needs the
    // same release.
    service->release_claim();
    co_return std::unexpected(std::move(created.error().message));
  }
  // Filled in before the spawn, because the checkpoint it reads the id and target count from is
  // moved into the run.
  scan_review::ReviewStartResult result{true, created->id, created->targets.size(), options.scope,
                                        std::string(kStarted)};
  service->spawn_review_run(run_model_of(std::move(*provider)), std::move(*created));
  co_return result;
}

Task<std::expected<ReviewResumeResult, std::string>> review_resume(AppHandle& app) {
  if (core::net::local_mode_on()) co_return refuse(kNeedsCloud);
  // The same factory as the start, so that a resumed run talks to the model it would
  // have started with.
  auto opening = open_review_provider(app);
  auto provider = co_await opening;
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto state = ready_state(app, "review_resume");
  if (!state) co_return std::unexpected(std::move(state.error()));
  const auto service = review_service(app, **state);
  // An early refusal that saves loading the checkpoint. It reserves nothing: another command may
  // still get in, so the claim below decides.
  if (service->busy()) co_return refuse(kAlreadyRunning);

  auto loaded = review::load_review_checkpoint(*(*state)->library);
  if (!loaded) co_return std::unexpected(std::move(loaded.error().message));
  // Two separate cases get the same answer: no checkpoint is stored, or the stored one has nothing
  // left to do.
  if (!*loaded || !is_resumable(**loaded)) co_return refuse(kNothingToResume);
  // Claimed last, after the checks that can fail, so unlike in `review_start` no path here has to
  // release the claim.
  if (auto claimed = service->claim(); !claimed)
    co_return refuse(claim_refusal_text(claimed.error(), kAlreadyRunning));
  // Read before the checkpoint is moved into the run. A review stopped at image 12 of 40 answers
  // with completed 12 and total 40.
  ReviewResumeResult result{true, (*loaded)->cursor, (*loaded)->targets.size()};
  service->spawn_review_run(run_model_of(std::move(*provider)), std::move(**loaded));
  co_return result;
}

void install_scan_review_guard(AppState& state) {
  state.updates->guards.scan_review_busy = [](AppState& s) {
    // Asks only for an existing service: if none was made, no review can be busy and the update
    // need not wait.
    const auto service = existing_review_service(*s.scan_review);
    return service && service->busy();
  };
}

void install_scan_review_ai_follower(AppState& state) {
  // Added to the list rather than assigned, so followers installed by others stay in place.
  state.ai_setup->followers.stop_cloud_work.push_back(
      [](AppState& s) { stop_scan_review(*s.scan_review); });
}

std::expected<void, std::string> review_pause(AppHandle& app) {
  auto state = ready_state(app, "review_pause");
  if (!state) return std::unexpected(std::move(state.error()));
  // Succeeds also when no service exists or nothing is running, so the page can call it without
  // checking first.
  stop_scan_review(*(*state)->scan_review);
  return {};
}

std::expected<scan_review::ReviewProgress, std::string> review_status(AppHandle& app) {
  auto state = ready_state(app, "review_status");
  if (!state) return std::unexpected(std::move(state.error()));
  // Makes the service if needed, so a status can be asked for before any review was started.
  return review_service(app, **state)->build_review_status();
}

std::expected<scan_review::ReviewStatusSummary, std::string> review_tool_status(AppHandle& app) {
  auto state = ready_state(app, "review_tool_status");
  if (!state) return std::unexpected(std::move(state.error()));
  return review_service(app, **state)->build_review_tool_status();
}

std::expected<std::optional<scan_review::ScanReview>, std::string> review_checkpoint(
    AppState& state) {
  auto loaded = review::load_review_checkpoint(*state.library);
  if (!loaded) return std::unexpected(std::move(loaded.error().message));
  if (*loaded) {
    // Checked only when there is a checkpoint; an empty result passes through below as a
    // successful answer without one.
    if (auto checked = json::check(**loaded); !checked) {
      return std::unexpected("Invalid data: " + checked.error().message());
    }
  }
  return std::move(*loaded);
}

}  // namespace lumivane::app
