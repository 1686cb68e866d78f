#pragma once

// The throttled "import-progress" event. One emitter serves one import and is called from
// the import's own thread only. At most one update in any 33 ms reaches the page, except
// that the last step of each phase (`current` equal to `total`) always does, and the
// first update of an import always does.

#include <chrono>
#include <functional>

#include "app/base/app_handle.h"
#include "protocol/events/status.h"

namespace lumivane::app {

class ImportProgressEmitter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `app` must outlive the emitter.
  explicit ImportProgressEmitter(AppHandle& app, Now now = &Clock::now);

  // Sends the update unless it comes 32 ms or less after the last one sent (whole
  // milliseconds; a clock reading before the last send counts as 0) and is not the last
  // step of its phase.
  void emit_import_progress(events::ImportProgress progress);

 private:
  AppHandle& app_;
  Now now_;
  Clock::time_point last_sent_;
};

}  // namespace lumivane::app
