/*
 * Limits how often import progress reaches the page by comparing times with the last update sent;
 * a dropped update leaves that time unchanged.
 */
#include "app/commands/import_progress.h"

#include <utility>

#include "protocol/events/table.h"

namespace lumivane::app {

ImportProgressEmitter::ImportProgressEmitter(AppHandle& app, Now now)
    : app_(app), now_(std::move(now)), last_sent_(now_() - std::chrono::seconds(1)) {}

void ImportProgressEmitter::emit_import_progress(events::ImportProgress progress) {
  const Clock::time_point now = now_();
  if (progress.current != progress.total) {
    const auto elapsed = now < last_sent_ ? Clock::duration::zero() : now - last_sent_;
    // Whole milliseconds are compared: 32.9 ms counts as 32 and is dropped, 33 passes.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() <= 32) return;
  }
  last_sent_ = now;
  app_.emit(events::serialize_import_progress_event(events::kImportProgress, progress));
}

}  // namespace lumivane::app
