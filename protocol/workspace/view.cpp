/*
 * Turns the view types to and from JSON in four ways: text out through `json::write`, text in
 * through `read_json`, a parsed value in through `json::from_value` and a parsed value out through
 * `json::to_value`. Each function is a single call that fixes the type; the members and their JSON
 * names come from the `Record` and `EnumNames` specialisations in the header. A change to the form
 * of a type is therefore made there, and both directions follow it.
 */
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

void serialize_image_reference(const ImageReference& reference, json::Writer& w) {
  json::write(w, reference);
}
void serialize_display(const Display& display, json::Writer& w) {
  json::write(w, display);
}
void serialize_saved_view(const SavedView& view, json::Writer& w) {
  json::write(w, view);
}
void serialize_navigation(const Navigation& navigation, json::Writer& w) {
  json::write(w, navigation);
}

json::Result<ImageReference> read_image_reference_json(json::TextReader& r) {
  return read_json<ImageReference>(r);
}
json::Result<Display> read_display_json(json::TextReader& r) {
  return read_json<Display>(r);
}
// The optional is part of the type being read, so an absent display is a successful result that
// holds none. A failed result is something else, and callers have to tell the two apart.
json::Result<std::optional<Display>> read_optional_display_json(json::TextReader& r) {
  return read_json<std::optional<Display>>(r);
}
json::Result<SavedView> read_saved_view_json(json::TextReader& r) {
  return read_json<SavedView>(r);
}
json::Result<std::optional<SavedView>> read_optional_saved_view_json(json::TextReader& r) {
  return read_json<std::optional<SavedView>>(r);
}
json::Result<Navigation> read_navigation_json(json::TextReader& r) {
  return read_json<Navigation>(r);
}
json::Result<ViewSlots> read_view_slots_json(json::TextReader& r) {
  return read_json<ViewSlots>(r);
}
json::Result<Screen> read_screen_json(json::TextReader& r) {
  return read_json<Screen>(r);
}

json::Result<ImageReference> read_image_reference_value(const json::Value& v) {
  return json::from_value<ImageReference>(v);
}
json::Result<Display> read_display_value(const json::Value& v) {
  return json::from_value<Display>(v);
}
json::Result<SavedView> read_saved_view_value(const json::Value& v) {
  return json::from_value<SavedView>(v);
}
json::Result<Navigation> read_navigation_value(const json::Value& v) {
  return json::from_value<Navigation>(v);
}
json::Result<Screen> read_screen_value(const json::Value& v) {
  return json::from_value<Screen>(v);
}
json::Result<StudyViews> read_study_views_value(const json::Value& v) {
  return json::from_value<StudyViews>(v);
}
json::Result<SeriesViews> read_series_views_value(const json::Value& v) {
  return json::from_value<SeriesViews>(v);
}

json::Result<json::Value> image_reference_to_json(const ImageReference& reference) {
  return json::to_value(reference);
}
json::Result<json::Value> display_to_json(const Display& display) {
  return json::to_value(display);
}
json::Result<json::Value> saved_view_to_json(const SavedView& view) {
  return json::to_value(view);
}
json::Result<json::Value> navigation_to_json(const Navigation& navigation) {
  return json::to_value(navigation);
}

}  // namespace lumivane::workspace

// Each line here pairs with a `LUMIVANE_JSON_EXTERN_RECORD` line at the end of the header, so a
// new record needs both. `Screen` has none because it is an enum.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::ImageReference);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Display);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::SavedView);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Navigation);
