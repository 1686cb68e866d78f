/*
 * Reads the viewer's JSON state into a ViewerView, all or nothing: one member that breaks the
 * expected form makes summarize_viewer_view return nothing. Small readers for numbers, required
 * members, optional texts and three-state numbers do the checking, and read_study and read_image
 * combine them for the nested parts. Some members are checked without being kept. The helpers at
 * the end of the chain turn a three-state number back into a plain number or a text.
 */
#include "core/assistant/viewer_view.h"

#include "core/ai/json_access.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

using Kind = json::Value::Kind;

// Accepts a null pointer, so the result of a member lookup can be passed in untested.
std::optional<double> view_number(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

// A member that must be present and of one kind.
const json::Value* required_member(const json::Value& object, std::string_view key, Kind kind) {
  const json::Value* v = ai::member(object, key);
  if (v == nullptr) return nullptr;
  // Kind::u64 stands for a number of any sort here, so a count stored as floating point passes
  // too. Every other kind must match exactly.
  if (kind == Kind::u64 ? !v->is_number() : v->kind() != kind) return nullptr;
  return v;
}

// absent -> undefined, null -> null, a number -> it; anything else breaks the form.
std::optional<TriStateNumber> tri_state(const json::Value& object, std::string_view key) {
  const json::Value* v = ai::member(object, key);
  if (v == nullptr) return TriStateNumber{};
  if (v->is_null()) return TriStateNumber{nullptr};
  if (v->is_number()) return TriStateNumber{v->to_f64()};
  return std::nullopt;
}

// A text member that may be left out; null and other kinds break the form.
bool optional_text(const json::Value& object, std::string_view key,
                   std::optional<std::string>& out) {
  const json::Value* v = ai::member(object, key);
  // `out` is left as it was, which is empty for the fields of a fresh view.
  if (v == nullptr) return true;
  if (v->kind() != Kind::string) return false;
  out = v->as_string();
  return true;
}

// One bad series rejects the whole study, and through the caller the whole view. An empty series
// array is accepted.
std::optional<ViewStudy> read_study(const json::Value& study) {
  if (study.kind() != Kind::object) return std::nullopt;
  const json::Value* series = required_member(study, "series", Kind::array);
  if (series == nullptr) return std::nullopt;
  ViewStudy out;
  for (const json::Value& s : series->as_array()) {
    if (s.kind() != Kind::object) return std::nullopt;
    const json::Value* id = required_member(s, "id", Kind::string);
    const json::Value* modality = required_member(s, "modality", Kind::string);
    const json::Value* images = required_member(s, "images", Kind::u64);
    if (id == nullptr || modality == nullptr || images == nullptr) return std::nullopt;
    out.series.push_back({id->as_string(), modality->as_string(), images->to_f64()});
  }
  const json::Value* id = required_member(study, "id", Kind::string);
  const json::Value* name = required_member(study, "name", Kind::string);
  if (id == nullptr || name == nullptr) return std::nullopt;
  out.id = id->as_string();
  out.name = name->as_string();
  return out;
}

std::optional<ViewImage> read_image(const json::Value& image, bool& ok) {
  ok = false;
  if (image.kind() != Kind::object) return std::nullopt;
  ViewImage out;
  // A phase may be left out, but one that is present must be an object with a numeric
  // slicesPerPhase; a null phase breaks the form.
  if (const json::Value* phase = ai::member(image, "phase"); phase != nullptr) {
    if (phase->kind() != Kind::object) return std::nullopt;
    out.slicesPerPhase = view_number(ai::member(*phase, "slicesPerPhase"));
    if (!out.slicesPerPhase) return std::nullopt;
  }
  std::optional<double> slice = view_number(ai::member(image, "slice"));
  std::optional<double> count = view_number(ai::member(image, "count"));
  std::optional<TriStateNumber> width = tri_state(image, "windowWidth");
  std::optional<TriStateNumber> center = tri_state(image, "windowCenter");
  // Tests whether the window members could be read, not whether they hold numbers: a null
  // windowWidth passes, a text one does not.
  if (!slice || !count || !width || !center) return std::nullopt;
  out.slice = *slice;
  out.count = *count;
  out.windowWidth = *width;
  out.windowCenter = *center;
  ok = true;
  return out;
}

}  // namespace

// Undefined and null both give no number; tri_state_text keeps the two apart.
std::optional<double> TriStateNumber::number() const {
  if (const double* d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

std::string tri_state_text(const TriStateNumber& n) {
  if (std::holds_alternative<TriStateNumber::Undefined>(n.value)) return "undefined";
  if (std::holds_alternative<std::nullptr_t>(n.value)) return "null";
  return text::format_js_number(std::get<double>(n.value));
}

std::optional<ViewerView> summarize_viewer_view(const json::Value& value) {
  if (value.kind() != Kind::object) return std::nullopt;
  ViewerView view;
  const json::Value* screen = required_member(value, "screen", Kind::string);
  if (screen == nullptr) return std::nullopt;
  view.screen = screen->as_string();

  const json::Value* studies = required_member(value, "studies", Kind::array);
  if (studies == nullptr) return std::nullopt;
  for (const json::Value& study : studies->as_array()) {
    std::optional<ViewStudy> read = read_study(study);
    if (!read) return std::nullopt;
    view.studies.push_back(std::move(*read));
  }

  const json::Value* active = ai::member(value, "activeSeriesId");
  // The member must be present even when no series is active; that case is sent as null.
  if (active == nullptr) return std::nullopt;
  if (active->kind() == Kind::string) {
    view.activeSeriesId = active->as_string();
  } else if (!active->is_null()) {
    return std::nullopt;
  }

  // Checked but not stored: it may be left out, but any value other than a number, null included,
  // rejects the view.
  if (const json::Value* viewport = ai::member(value, "activeViewport");
      viewport != nullptr && !viewport->is_number())
    return std::nullopt;

  if (!optional_text(value, "layout", view.layout) || !optional_text(value, "tool", view.tool))
    return std::nullopt;

  const json::Value* image = ai::member(value, "image");
  // As with the active series, a missing image breaks the form while null means there is none.
  if (image == nullptr) return std::nullopt;
  if (!image->is_null()) {
    bool ok = false;
    view.image = read_image(*image, ok);
    if (!ok) return std::nullopt;
  }

  const json::Value* report = ai::member(value, "report");
  // An absent report and a null one both leave view.report empty.
  if (report != nullptr && !report->is_null()) {
    if (report->kind() != Kind::object) return std::nullopt;
    const json::Value* templ = ai::member(*report, "template");
    // Within a report the template must be present, as null or as text.
    if (templ == nullptr || !(templ->is_null() || templ->kind() == Kind::string))
      return std::nullopt;
    const json::Value* generated = required_member(*report, "generated", Kind::boolean);
    const json::Value* open = required_member(*report, "open", Kind::boolean);
    const json::Value* observations = required_member(*report, "observations", Kind::u64);
    if (generated == nullptr || open == nullptr || observations == nullptr) return std::nullopt;
    // Only `open` and the observation count are kept; template and generated were needed just for
    // the check of the form.
    view.report = ViewReport{open->as_bool(), observations->to_f64()};
  }
  return view;
}

}  // namespace lumivane::core::assistant
