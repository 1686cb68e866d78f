#pragma once

// The typed form of one viewer tool call: which tool, and its arguments in typed fields.
// It is a second check behind schema validation: the viewer receives the validated JSON
// arguments, and the record is dropped when the call is over, so it is never written
// back to JSON.
//
// Each alternative names its tool in `tool_name`; the alternatives follow the rows of
// VIEWER_TOOLS, which viewer_tools.cpp checks at compile time. Fields carry the JSON
// keys' names, in the order in which the reader's messages list them.
//
// The record checks kinds, presence and integer ranges only; lengths, bounds, patterns
// and the structure, organ and example names are the schemas' to enforce. A record made
// by `parse_viewer_tool` holds the validated arguments: declared properties only, every
// value within its schema, the five trimmed texts without white space at either end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/scan_review/records.h"

namespace lumivane::tools {

// The review's own scope and windows: a tool call starts the same review.
using scan_review::ReviewScope;
using scan_review::ReviewWindows;

enum class PauseResume : std::uint8_t { pause, resume };
enum class MarkKind : std::uint8_t { arrow, label, point };
enum class MeasurementKind : std::uint8_t { length, angle, ellipse };
enum class UndoDirection : std::uint8_t { undo, redo };
enum class StepDirection : std::uint8_t { next, previous, first, last };
enum class PlaybackAction : std::uint8_t { play, pause };
// `automatic` is "auto" (a C++ keyword).
enum class WindowPreset : std::uint8_t { embedded, automatic, lung, soft, bone, brain, abdomen };
enum class MouseTool : std::uint8_t {
  WindowLevel,
  Pan,
  Zoom,
  StackScroll,
  Length,
  Angle,
  EllipticalROI,
  Probe,
  ArrowAnnotate,
  Label,
  NumberedPoint,
};
enum class TransformAction : std::uint8_t {
  fit,
  reset,
  rotate,
  flipH,
  flipV,
  invert,
  zoomIn,
  zoomOut
};
enum class Layout : std::uint8_t { single, compare };

// A normalised [x, y] on the captured image, origin top left.
using Point = std::array<double, 2>;

// The input of the tools that take none.
struct NoInput {
  friend bool operator==(const NoInput&, const NoInput&) = default;
};

// A scan review's options as a tool call gives them: all six are required, unlike the
// options that a review start from the page may leave off (scan_review::ReviewOptions).
struct ReviewOptions {
  ReviewScope scope = ReviewScope::series;
  std::string instruction;
  ReviewWindows windows = ReviewWindows::current;
  bool mark = false;
  bool measure = false;
  bool report = false;
  friend bool operator==(const ReviewOptions&, const ReviewOptions&) = default;
};

// A display window for the series overview.
struct OverviewWindow {
  double width = 0;
  double center = 0;
  friend bool operator==(const OverviewWindow&, const OverviewWindow&) = default;
};

#define LUMIVANE_TOOL(Name, name)                     \
  static constexpr std::string_view tool_name = name; \
  friend bool operator==(const Name&, const Name&) = default

struct StartScanReview {
  LUMIVANE_TOOL(StartScanReview, "start_scan_review");
  ReviewOptions options;
};
struct GetScanReview {
  LUMIVANE_TOOL(GetScanReview, "get_scan_review");
};
struct ControlScanReview {
  LUMIVANE_TOOL(ControlScanReview, "control_scan_review");
  PauseResume action = PauseResume::pause;
};
struct OpenReport {
  LUMIVANE_TOOL(OpenReport, "open_report");
  std::string template_;  // key "template"; empty keeps the current template
};
struct AddReportObservation {
  LUMIVANE_TOOL(AddReportObservation, "add_report_observation");
  std::string text;
};
struct GenerateReport {
  LUMIVANE_TOOL(GenerateReport, "generate_report");
};
struct SegmentAnatomy {
  LUMIVANE_TOOL(SegmentAnatomy, "segment_anatomy");
  std::vector<std::string> structures;
};
struct Show3dModel {
  LUMIVANE_TOOL(Show3dModel, "show_3d_model");
  std::vector<std::string> structures;
};
struct ScreenAbdomen {
  LUMIVANE_TOOL(ScreenAbdomen, "screen_abdomen");
  std::optional<std::string> organ;
};
struct CreateViewerAnnotation {
  LUMIVANE_TOOL(CreateViewerAnnotation, "create_viewer_annotation");
  std::string captureId;
  MarkKind kind = MarkKind::arrow;
  std::string label;
  std::vector<Point> points;
};
struct SaveViewerKeyImage {
  LUMIVANE_TOOL(SaveViewerKeyImage, "save_viewer_key_image");
  std::string captureId;
  std::string name;
  std::optional<std::string> note;
};
struct CreateViewerMeasurement {
  LUMIVANE_TOOL(CreateViewerMeasurement, "create_viewer_measurement");
  std::string captureId;
  MeasurementKind kind = MeasurementKind::length;
  std::vector<Point> points;
  std::string label;
};
struct UndoViewerAnnotations {
  LUMIVANE_TOOL(UndoViewerAnnotations, "undo_viewer_annotations");
  UndoDirection direction = UndoDirection::undo;
};
struct ListViewerAnnotations {
  LUMIVANE_TOOL(ListViewerAnnotations, "list_viewer_annotations");
};
struct UpdateViewerAnnotation {
  LUMIVANE_TOOL(UpdateViewerAnnotation, "update_viewer_annotation");
  std::string annotationId;
  std::string label;            // empty keeps the current text
  std::optional<bool> visible;  // none leaves the visibility as it is
};
struct DeleteViewerAnnotation {
  LUMIVANE_TOOL(DeleteViewerAnnotation, "delete_viewer_annotation");
  std::string annotationId;
};
struct CaptureViewport {
  LUMIVANE_TOOL(CaptureViewport, "capture_viewport");
};
struct CaptureSeriesOverview {
  LUMIVANE_TOOL(CaptureSeriesOverview, "capture_series_overview");
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> size;
  std::optional<OverviewWindow> window;
};
struct GetViewerState {
  LUMIVANE_TOOL(GetViewerState, "get_viewer_state");
};
struct ListExampleStudies {
  LUMIVANE_TOOL(ListExampleStudies, "list_example_studies");
};
struct OpenExampleStudy {
  LUMIVANE_TOOL(OpenExampleStudy, "open_example_study");
  std::string id;
};
struct OpenLibraryStudy {
  LUMIVANE_TOOL(OpenLibraryStudy, "open_library_study");
  std::string studyId;
};
struct ShowViewerLibrary {
  LUMIVANE_TOOL(ShowViewerLibrary, "show_viewer_library");
};
struct SelectViewerSeries {
  LUMIVANE_TOOL(SelectViewerSeries, "select_viewer_series");
  std::string seriesId;
};
struct NavigateViewerSlice {
  LUMIVANE_TOOL(NavigateViewerSlice, "navigate_viewer_slice");
  std::uint32_t slice = 0;
};
struct StepViewerSlice {
  LUMIVANE_TOOL(StepViewerSlice, "step_viewer_slice");
  StepDirection direction = StepDirection::next;
  std::uint32_t count = 0;
};
struct NavigateViewerPhase {
  LUMIVANE_TOOL(NavigateViewerPhase, "navigate_viewer_phase");
  std::uint32_t phase = 0;
};
struct SetViewerPlayback {
  LUMIVANE_TOOL(SetViewerPlayback, "set_viewer_playback");
  PlaybackAction action = PlaybackAction::play;
};
struct SetViewerWindow {
  LUMIVANE_TOOL(SetViewerWindow, "set_viewer_window");
  double width = 0;
  double center = 0;
};
struct ApplyViewerPreset {
  LUMIVANE_TOOL(ApplyViewerPreset, "apply_viewer_preset");
  WindowPreset preset = WindowPreset::embedded;
};
struct SetViewerTool {
  LUMIVANE_TOOL(SetViewerTool, "set_viewer_tool");
  MouseTool tool = MouseTool::WindowLevel;
};
struct TransformViewer {
  LUMIVANE_TOOL(TransformViewer, "transform_viewer");
  TransformAction action = TransformAction::fit;
};
struct SetViewerPanels {
  LUMIVANE_TOOL(SetViewerPanels, "set_viewer_panels");
  bool series = false;
  bool details = false;
};
struct SetViewerLayout {
  LUMIVANE_TOOL(SetViewerLayout, "set_viewer_layout");
  Layout layout = Layout::single;
  std::uint8_t activeViewport = 0;
};

#undef LUMIVANE_TOOL

using ParsedTool =
    std::variant<StartScanReview, GetScanReview, ControlScanReview, OpenReport,
                 AddReportObservation, GenerateReport, SegmentAnatomy, Show3dModel, ScreenAbdomen,
                 CreateViewerAnnotation, SaveViewerKeyImage, CreateViewerMeasurement,
                 UndoViewerAnnotations, ListViewerAnnotations, UpdateViewerAnnotation,
                 DeleteViewerAnnotation, CaptureViewport, CaptureSeriesOverview, GetViewerState,
                 ListExampleStudies, OpenExampleStudy, OpenLibraryStudy, ShowViewerLibrary,
                 SelectViewerSeries, NavigateViewerSlice, StepViewerSlice, NavigateViewerPhase,
                 SetViewerPlayback, SetViewerWindow, ApplyViewerPreset, SetViewerTool,
                 TransformViewer, SetViewerPanels, SetViewerLayout>;

}  // namespace lumivane::tools

namespace lumivane::json {

template <>
struct EnumNames<tools::PauseResume> {
  static constexpr std::array<std::string_view, 2> names{"pause", "resume"};
};
template <>
struct EnumNames<tools::MarkKind> {
  static constexpr std::array<std::string_view, 3> names{"arrow", "label", "point"};
};
template <>
struct EnumNames<tools::MeasurementKind> {
  static constexpr std::array<std::string_view, 3> names{"length", "angle", "ellipse"};
};
template <>
struct EnumNames<tools::UndoDirection> {
  static constexpr std::array<std::string_view, 2> names{"undo", "redo"};
};
template <>
struct EnumNames<tools::StepDirection> {
  static constexpr std::array<std::string_view, 4> names{"next", "previous", "first", "last"};
};
template <>
struct EnumNames<tools::PlaybackAction> {
  static constexpr std::array<std::string_view, 2> names{"play", "pause"};
};
template <>
struct EnumNames<tools::WindowPreset> {
  static constexpr std::array<std::string_view, 7> names{"embedded", "auto",  "lung",   "soft",
                                                         "bone",     "brain", "abdomen"};
};
template <>
struct EnumNames<tools::MouseTool> {
  static constexpr std::array<std::string_view, 11> names{
      "WindowLevel",   "Pan",   "Zoom",          "StackScroll", "Length",       "Angle",
      "EllipticalROI", "Probe", "ArrowAnnotate", "Label",       "NumberedPoint"};
};
template <>
struct EnumNames<tools::TransformAction> {
  static constexpr std::array<std::string_view, 8> names{"fit",   "reset",  "rotate", "flipH",
                                                         "flipV", "invert", "zoomIn", "zoomOut"};
};
template <>
struct EnumNames<tools::Layout> {
  static constexpr std::array<std::string_view, 2> names{"single", "compare"};
};

}  // namespace lumivane::json
