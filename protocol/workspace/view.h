#pragma once

// What the viewer shows and how: one frame of a stored image (`ImageReference`), its
// display state (`Display`), the two together (`SavedView`), and the state of the whole
// screen with its two view slots (`Navigation`). The forms test kinds and presence
// only; ranges (an active slot of 0 or 1, a frame within the image) are the restore's.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"

namespace lumivane::workspace {

// One frame of one stored image.
struct ImageReference {
  std::string studyUID;
  std::string seriesUID;
  std::string instanceUID;
  std::uint32_t frame = 0;  // within the image, counted from 1
  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

struct Display {
  double width = 0;  // display window
  double center = 0;
  double zoom = 0;
  std::array<double, 2> pan{};  // [x, y]
  double rotation = 0;
  bool invert = false;
  bool flipH = false;
  bool flipV = false;
  friend bool operator==(const Display&, const Display&) = default;
};

struct SavedView {
  ImageReference target;
  std::optional<Display> display;  // none when no display state was saved with the view
  friend bool operator==(const SavedView&, const SavedView&) = default;
};

enum class Screen : std::uint8_t { library, viewer };

// The two viewport slots; an empty slot is none (null in JSON).
using ViewSlots = std::array<std::optional<SavedView>, 2>;

struct Navigation {
  Screen screen = Screen::library;
  ViewSlots slots;
  std::uint8_t active = 0;  // index of the active slot
  bool split = false;
  bool sidebar = false;
  bool inspector = false;
  friend bool operator==(const Navigation&, const Navigation&) = default;
};

// The workspace's view maps, ordered byte-wise by key: the navigation saved per study,
// and the view saved per series (keyed as the front end chooses).
using StudyViews = std::map<std::string, Navigation>;
using SeriesViews = std::map<std::string, SavedView>;

// ---- writers to JSON text (infallible; see forms.h for what they do not check) ----
void serialize_image_reference(const ImageReference& reference, json::Writer& w);
void serialize_display(const Display& display, json::Writer& w);
// `display` is left out when absent, never written as null.
void serialize_saved_view(const SavedView& view, json::Writer& w);
void serialize_navigation(const Navigation& navigation, json::Writer& w);

// ---- readers from JSON text: one value at the reader's position ----
json::Result<ImageReference> read_image_reference_json(json::TextReader& r);
json::Result<Display> read_display_json(json::TextReader& r);
// `null` gives none; anything else must be a `Display`.
json::Result<std::optional<Display>> read_optional_display_json(json::TextReader& r);
json::Result<SavedView> read_saved_view_json(json::TextReader& r);
// `null` gives an empty slot; anything else must be a `SavedView`.
json::Result<std::optional<SavedView>> read_optional_saved_view_json(json::TextReader& r);
json::Result<Navigation> read_navigation_json(json::TextReader& r);
json::Result<ViewSlots> read_view_slots_json(json::TextReader& r);
json::Result<Screen> read_screen_json(json::TextReader& r);

// ---- readers from a parsed value ----
json::Result<ImageReference> read_image_reference_value(const json::Value& v);
json::Result<Display> read_display_value(const json::Value& v);
json::Result<SavedView> read_saved_view_value(const json::Value& v);
json::Result<Navigation> read_navigation_value(const json::Value& v);
json::Result<Screen> read_screen_value(const json::Value& v);
// An object whose members are read in order; the first that fails fails the map.
json::Result<StudyViews> read_study_views_value(const json::Value& v);
json::Result<SeriesViews> read_series_views_value(const json::Value& v);

// ---- writers to a parsed value: refuse what would not read back ----
json::Result<json::Value> image_reference_to_json(const ImageReference& reference);
json::Result<json::Value> display_to_json(const Display& display);
json::Result<json::Value> saved_view_to_json(const SavedView& view);
json::Result<json::Value> navigation_to_json(const Navigation& navigation);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::ImageReference> {
  using R = workspace::ImageReference;
  static constexpr std::string_view name = "ImageReference";
  static constexpr auto fields =
      std::tuple{field("studyUID", &R::studyUID), field("seriesUID", &R::seriesUID),
                 field("instanceUID", &R::instanceUID), field("frame", &R::frame)};
};

template <>
struct Record<workspace::Display> {
  using R = workspace::Display;
  static constexpr std::string_view name = "Display";
  static constexpr auto fields = std::tuple{
      field("width", &R::width), field("center", &R::center),     field("zoom", &R::zoom),
      field("pan", &R::pan),     field("rotation", &R::rotation), field("invert", &R::invert),
      field("flipH", &R::flipH), field("flipV", &R::flipV)};
};

template <>
struct Record<workspace::SavedView> {
  using R = workspace::SavedView;
  static constexpr std::string_view name = "SavedView";
  static constexpr auto fields = std::tuple{
      field("target", &R::target), optional("display", &R::display, omit_when_absent, may_end)};
};

template <>
struct EnumNames<workspace::Screen> {
  static constexpr std::array<std::string_view, 2> names{"library", "viewer"};
};

template <>
struct Record<workspace::Navigation> {
  using R = workspace::Navigation;
  static constexpr std::string_view name = "Navigation";
  static constexpr auto fields =
      std::tuple{field("screen", &R::screen),   field("slots", &R::slots),
                 field("active", &R::active),   field("split", &R::split),
                 field("sidebar", &R::sidebar), field("inspector", &R::inspector)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::ImageReference);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Display);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::SavedView);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Navigation);
