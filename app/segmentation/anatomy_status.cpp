/*
 * Turns the progress of an analysis run into events for the page. The sink binds the app, series
 * and kind, so a run passes only its text, which takes the same path as a direct emit.
 */
#include "app/segmentation/anatomy_status.h"

#include <utility>

#include "protocol/events/table.h"

namespace lumivane::app {

void emit_anatomy_status(AppHandle& app, const std::string& series_id, events::AnalysisKind kind,
                         std::optional<std::string> text) {
  app.emit(events::serialize_analysis_status_event(
      events::kAnatomyStatus, events::AnalysisStatusEvent{series_id, kind, std::move(text)}));
}

StatusSink anatomy_status_sink(AppHandle& app, std::string series_id, events::AnalysisKind kind) {
  return [&app, series_id = std::move(series_id), kind](const std::string& text) {
    emit_anatomy_status(app, series_id, kind, text);
  };
}

}  // namespace lumivane::app
