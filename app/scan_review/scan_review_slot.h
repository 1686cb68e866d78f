#pragma once

// The scan review's slot of the application state: the review service, made by the
// first review command that needs it and kept until the program ends.

#include <memory>
#include <mutex>

#include "core/scan_review/review_service.h"

namespace lumivane::app {

class AppHandle;
struct AppState;

struct ScanReviewSlot {
  // The service's run is made under `parent`, which must outlive the slot.
  explicit ScanReviewSlot(core::runtime::JobNode& parent) : jobs(parent) {}
  ScanReviewSlot(const ScanReviewSlot&) = delete;
  ScanReviewSlot& operator=(const ScanReviewSlot&) = delete;
  // A run still going is paused and waited for, and sends no event any more. The run
  // lets go of the service before it counts as ended, so that the service and what it
  // holds (the frame cache among them) end here, and not on a pool thread while the
  // program exits.
  ~ScanReviewSlot() {
    if (service) service->close();
  }

  core::runtime::JobNode& jobs;
  std::mutex mutex;
  std::shared_ptr<core::scan_review::ReviewService> service;  // none until first use
};

// The service, made on first use (once, also when several commands come at once), with
// its events sent through `app`.
std::shared_ptr<core::scan_review::ReviewService> review_service(AppHandle& app, AppState& state);

// The service when one was made.
std::shared_ptr<core::scan_review::ReviewService> existing_review_service(ScanReviewSlot& slot);

// Pauses the running review (or the one starting), if there is one.
void stop_scan_review(ScanReviewSlot& slot);

}  // namespace lumivane::app
