/*
 * Turns the outcome of one direct viewer operation into the sentence the chat shows. The
 * operation's name selects a branch, which draws on the arguments as they were sent, on the raw
 * result, or on a view summarized from that result once at the start. Helpers report missing data
 * as an empty optional, a null pointer or false, and the branches turn that into a shorter
 * sentence. Nothing is kept between calls.
 */
#include "core/assistant/operation_answers.h"

#include <cmath>

#include "core/ai/json_access.h"
#include "core/assistant/router_catalogue.h"
#include "core/assistant/structure_answers.h"
#include "protocol/json/js_string.h"
#include "protocol/text/case.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

// Shows what was asked for, not what the viewer ended up with. Numbers take their JavaScript form,
// so 40.0 reads "40".
std::string argument_text(const json::Value& arguments, std::string_view key) {
  return json::js_string_of_value(ai::member(arguments, key));
}

std::optional<ViewerView> result_view(const std::optional<json::Value>& result) {
  if (!result) return std::nullopt;
  return summarize_viewer_view(*result);
}

// Prints the slice as it stands, with no offset added, so it must already count from 1: slice 12
// of 240 gives "Image 12 of 240."
std::string position_text(const std::optional<ViewerView>& view) {
  if (!view || !view->image) return "Done.";
  return "Image " + text::format_js_number(view->image->slice) + " of " +
         text::format_js_number(view->image->count) + ".";
}

// Prefers the table's wording for a known value; an unknown one, or one that is not a string, is
// shown as sent.
std::string label_or_argument(std::span<const TableChoice> table, const json::Value& arguments,
                              std::string_view key) {
  const std::string* name = ai::string_member(arguments, key);
  if (name != nullptr) {
    if (std::optional<std::string_view> label = find_label(table, *name))
      return std::string(*label);
  }
  return argument_text(arguments, key);
}

std::string open_report_answer(const std::optional<json::Value>& result) {
  constexpr std::string_view kChoose =
      "Report open. Choose a template and dictate your observations.";
  if (!result) return std::string(kChoose);
  const json::Value* templ = ai::member(*result, "template");
  // A `template` of null or "" counts as not chosen and moves on to the candidates.
  if (is_js_truthy(templ))
    return "Report open with " + json::js_string_of_value(templ) + ". Dictate your observations.";
  const json::Array* candidates = ai::array_member(*result, "candidates");
  if (candidates != nullptr && !candidates->empty()) {
    std::string listed;
    // Lists at most four candidates to keep the question short: with six, the first four appear,
    // joined by "; ", and the other two are not mentioned.
    for (std::size_t i = 0; i < candidates->size() && i < 4; ++i)
      listed += (i == 0 ? "" : "; ") + json::js_string_of_value(&(*candidates)[i]);
    return "Report open. Which template: " + listed + "?";
  }
  return std::string(kChoose);
}

}  // namespace

bool is_js_truthy(const json::Value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case json::Value::Kind::null:
      return false;
    case json::Value::Kind::boolean:
      return value->as_bool();
    case json::Value::Kind::u64:
    case json::Value::Kind::i64:
    case json::Value::Kind::f64: {
      // One conversion serves all three number kinds; an integer other than 0 never becomes 0 as a
      // double.
      const double x = value->to_f64();
      // NaN needs its own test because NaN != 0 is true, while JavaScript counts NaN as false.
      // Negative zero equals 0 and is false as well.
      return x != 0 && !std::isnan(x);
    }
    case json::Value::Kind::string:
      return !value->as_string().empty();
    // Arrays and objects are true even when empty, as in JavaScript, so a caller that cares about
    // emptiness has to test for it separately.
    default:
      return true;
  }
}

// The match is exact and the first row wins. The returned view refers to the row's text and is
// good only while that text lives.
std::optional<std::string_view> find_label(std::span<const TableChoice> table,
                                           std::string_view key) {
  for (const TableChoice& row : table) {
    if (row.name == key) return row.description;
  }
  return std::nullopt;
}

// Looks through every study, since the view gives only the id of the active series. The result is
// empty when no listed series has that id.
std::optional<ActiveSeriesInfo> find_active_series(const std::optional<ViewerView>& view) {
  if (!view || !view->activeSeriesId) return std::nullopt;
  for (const ViewStudy& study : view->studies) {
    for (std::size_t i = 0; i < study.series.size(); ++i) {
      const ViewSeries& s = study.series[i];
      // The position starts again in each study: the third series of the second study gets 3,
      // however many series the first one has.
      if (s.id == *view->activeSeriesId)
        return ActiveSeriesInfo{s.id, s.modality, s.images, study.name, i + 1};
    }
  }
  return std::nullopt;
}

std::string strip_ct_suffix(std::string_view label) {
  // The suffix is five bytes long, so "Lung window (CT)" goes from 16 to 11. It is cut only at the
  // very end and only in this spelling.
  if (label.size() > 4 && label.ends_with(" (CT)")) label.remove_suffix(5);
  return std::string(label);
}

// The presence of an image alone decides between the two forms; width and center are not checked
// here but left to tri_state_text.
std::string format_window_suffix(const std::optional<ViewerView>& view, std::string_view fallback) {
  if (!view || !view->image) return std::string(fallback);
  return " (" + tri_state_text(view->image->windowWidth) + " / " +
         tri_state_text(view->image->windowCenter) + ")";
}

std::string describe_navigator_tool_result(const NavigatorOperation& operation,
                                           const std::optional<json::Value>& result,
                                           const std::optional<std::string>& error) {
  // An error wins over a result, even if both are given, so no branch below can report success for
  // a failed operation.
  if (error) return "I couldn't do that: " + *error;
  const std::string& tool = operation.name;
  const json::Value& args = operation.arguments;
  const std::optional<ViewerView> view = result_view(result);

  if (tool == "step_viewer_slice" || tool == "navigate_viewer_slice") return position_text(view);
  if (tool == "open_library_study" || tool == "open_example_study") {
    // The study name comes from the active series in the result, not from the arguments, so it
    // names what the viewer really shows.
    std::optional<ActiveSeriesInfo> active = find_active_series(view);
    return active ? "Opened " + active->studyName + ". " + position_text(view) : "Opened.";
  }
  if (tool == "select_viewer_series") {
    std::optional<ActiveSeriesInfo> active = find_active_series(view);
    if (!active) return "Series selected.";
    // Named as the reader finds it in the series list: the view's ids are the session's
    // aliases, which mean nothing to the reader.
    return "Showing series " + std::to_string(active->position) + " of the " + active->studyName +
           ": " + active->modality + ", " + text::format_js_number(active->images) + " images.";
  }
  if (tool == "navigate_viewer_phase") return "Phase " + argument_text(args, "phase") + ".";
  // These are the requested values; the preset branch below instead reads width and center from
  // the resulting view, because its arguments carry only a preset name.
  if (tool == "set_viewer_window")
    return "Window " + argument_text(args, "width") + " / " + argument_text(args, "center") + ".";
  if (tool == "apply_viewer_preset") {
    const std::string* preset = ai::string_member(args, "preset");
    std::optional<std::string_view> label =
        preset ? find_label(catalogue::display_presets(), *preset) : std::nullopt;
    // The suffix is stripped because the window values follow in parentheses of their own; "Lung
    // window (CT)" would otherwise end in two bracketed parts.
    const std::string shown = label ? strip_ct_suffix(*label) : argument_text(args, "preset");
    return shown + format_window_suffix(view, "") + ".";
  }
  if (tool == "set_viewer_tool")
    return label_or_argument(catalogue::mouse_tools(), args, "tool") + " tool selected.";
  // The text opens the sentence here, so its first letter is raised, whether it is a label or the
  // raw action.
  if (tool == "transform_viewer")
    return text::upper_first(label_or_argument(catalogue::view_adjustments(), args, "action")) +
           ".";
  // Any text other than "play" is answered as paused. The layout and undo branches below make the
  // same kind of two-way choice on one exact word.
  if (tool == "set_viewer_playback")
    return ai::is_text(ai::member(args, "action"), "play") ? "Playing." : "Paused.";
  if (tool == "set_viewer_panels") return "Panels updated.";
  if (tool == "set_viewer_layout") {
    if (!ai::is_text(ai::member(args, "layout"), "compare")) return "Single view.";
    return "Compare layout, viewport " + argument_text(args, "activeViewport") + " active.";
  }
  if (tool == "undo_viewer_annotations")
    return ai::is_text(ai::member(args, "direction"), "undo") ? "Undone." : "Redone.";
  if (tool == "show_viewer_library") return "Back to the library.";
  if (tool == "open_report") return open_report_answer(result);
  if (tool == "add_report_observation") {
    // Without a result the pointer is null, which is_js_truthy takes as false. An image of 12
    // gives "Added to the observations (12).", while 0 or "" gives the short form.
    const json::Value* image = result ? ai::member(*result, "image") : nullptr;
    if (!is_js_truthy(image)) return "Added to the observations.";
    return "Added to the observations (" + json::js_string_of_value(image) + ").";
  }
  if (tool == "generate_report") return "The report is ready to review.";
  if (tool == "segment_anatomy") return describe_structure_findings(result);
  if (tool == "show_3d_model") {
    // An empty `structures` array still counts as present, so describe_structure_findings then
    // words that case too.
    if (!(result && is_js_truthy(ai::member(*result, "structures"))))
      return "The 3D view is open; drag it to rotate.";
    return describe_structure_findings(result) + " The 3D model is open; drag it to rotate.";
  }
  if (tool == "screen_abdomen") return describe_screening_findings(result);
  // An operation name without a branch above ends here, so a new operation gets this plain answer
  // until it is given its own.
  return "Done.";
}

}  // namespace lumivane::core::assistant
