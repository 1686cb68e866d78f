/*
 * Turns a ViewerView that was already read into the text and JSON given to the decisions service.
 * navigator_view_json walks the studies and their series, marks the active one, and uses
 * format_window_text for the image's window. The other functions answer narrower questions from
 * the same view or from the preset table, and none of them changes its input.
 */
#include "core/assistant/view_descriptions.h"

#include "core/assistant/router_catalogue.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

std::string window_value(const TriStateNumber& n) {
  std::optional<double> v = n.number();
  return v ? text::format_js_number(*v) : "?";
}

}  // namespace

std::string format_window_text(const ViewImage& image) {
  // Each half is formatted on its own: width 400 with no center gives "400 / ?".
  return window_value(image.windowWidth) + " / " + window_value(image.windowCenter);
}

json::Value navigator_view_json(const ViewerView& view) {
  json::Object out;
  out.insert_or_assign("screen", json::Value(view.screen));
  json::Array studies;
  for (const ViewStudy& study : view.studies) {
    json::Array series;
    for (const ViewSeries& s : study.series) {
      json::Object entry;
      entry.insert_or_assign("id", json::Value(s.id));
      entry.insert_or_assign("modality", json::Value(s.modality));
      entry.insert_or_assign("images", json::js_number_value(s.images));
      // `active` is present on a match and left out otherwise, never false. Should two series
      // share the id, both are marked, while active_series_modality takes the first.
      if (view.activeSeriesId && *view.activeSeriesId == s.id)
        entry.insert_or_assign("active", json::Value(true));
      series.emplace_back(std::move(entry));
    }
    json::Object entry;
    entry.insert_or_assign("id", json::Value(study.id));
    entry.insert_or_assign("name", json::Value(study.name));
    entry.insert_or_assign("series", json::Value(std::move(series)));
    studies.emplace_back(std::move(entry));
  }
  out.insert_or_assign("studies", json::Value(std::move(studies)));
  if (view.image) {
    json::Object image;
    image.insert_or_assign("number", json::js_number_value(view.image->slice));
    image.insert_or_assign("of", json::js_number_value(view.image->count));
    image.insert_or_assign("window", json::Value(format_window_text(*view.image)));
    out.insert_or_assign("image", json::Value(std::move(image)));
  } else {
    // A missing image is written as an explicit null, unlike layout and tool, which are left out
    // when absent.
    out.insert_or_assign("image", json::Value());
  }
  if (view.layout) out.insert_or_assign("layout", json::Value(*view.layout));
  if (view.tool) out.insert_or_assign("tool", json::Value(*view.tool));
  return json::Value(std::move(out));
}

std::optional<std::string> active_series_modality(const ViewerView& view) {
  if (!view.activeSeriesId) return std::nullopt;
  for (const ViewStudy& study : view.studies) {
    for (const ViewSeries& s : study.series) {
      if (s.id == *view.activeSeriesId) return s.modality;
    }
  }
  // An active id that matches no listed series gives the same empty answer as no active id.
  return std::nullopt;
}

std::vector<std::string_view> list_display_presets(bool is_ct) {
  std::vector<std::string_view> out;
  for (const TableChoice& preset : catalogue::display_presets()) {
    // The names keep the order of the table for either kind of series.
    if (is_ct || preset.name == "embedded" || preset.name == "auto") out.push_back(preset.name);
  }
  return out;
}

}  // namespace lumivane::core::assistant
