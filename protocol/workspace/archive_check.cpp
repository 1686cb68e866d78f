/*
 * Checks a whole workspace against the limits table before it is used, and gathers the image
 * references it makes. Small predicates for texts, counts and numbers build up into record checks,
 * then list checks, and `check_archive_workspace` runs them in a fixed order and turns a false
 * into the one archive sentence. Only annotations bring a sentence of their own.
 * `collect_archive_image_refs` applies none of the limits, so it accepts a workspace that the
 * check would refuse, as long as the scan review's targets read.
 */
#include "protocol/workspace/archive_check.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "protocol/text/utf8.h"
#include "protocol/workspace/annotation_check.h"
#include "protocol/workspace/limits.h"

namespace lumivane::workspace {

namespace {

constexpr std::string_view kInvalidArchive = "This is not a valid Lumivane workspace archive.";

std::unexpected<std::string> invalid() {
  return std::unexpected(invalid_archive_error());
}

// Comparisons written so that a NaN fails them.
bool within(double value, const FieldLimit& limit) {
  return value >= limit.min && value <= limit.max;
}

// A text within its row: counted in characters, or in bytes where the row says so.
bool text_within(std::string_view text, const FieldLimit& limit) {
  // The unit matters for text outside ASCII: "é" is one character but two bytes in UTF-8. The
  // count becomes a double to share `within`, which is exact for any size below 2^53.
  const std::size_t count =
      limit.unit == LimitUnit::bytes ? text.size() : text::character_count(text);
  return within(static_cast<double>(count), limit);
}

// An absent text passes, but a present one is held to the whole row, so an empty string still has
// to meet the row's minimum.
bool optional_text_within(const std::optional<std::string>& text, const FieldLimit& limit) {
  return !text || text_within(*text, limit);
}

template <class Items>
bool count_within(const Items& items, const FieldLimit& limit) {
  return within(static_cast<double>(items.size()), limit);
}

// Comparisons written so that a NaN fails them.
bool check_display(const Display& d) {
  // The upper bound on width also keeps infinity out, and a width of 0 fails. Centre, pan and
  // rotation need only be finite, so negative values pass.
  return d.width > 0 && d.width <= 1e10 && std::isfinite(d.center) &&
         within(d.zoom, limit_of("Display", "zoom")) && std::isfinite(d.pan[0]) &&
         std::isfinite(d.pan[1]) && std::isfinite(d.rotation);
}

// A view without a display is judged by its image reference alone.
bool check_saved_view(const SavedView& view) {
  return check_image_reference(view.target) && (!view.display || check_display(*view.display));
}

bool check_key_image(const KeyImage& k) {
  return text_within(k.id, limit_of("KeyImage", "id")) &&
         text_within(k.name, limit_of("KeyImage", "name")) && check_saved_view(k.view);
}

// The annotation id is only measured; it is not looked up among the workspace's annotations, so a
// note may name one that is absent.
bool check_note(const ImageNote& n) {
  return text_within(n.id, limit_of("ImageNote", "id")) && check_image_reference(n.target) &&
         optional_text_within(n.annotationId, limit_of("ImageNote", "annotationId")) &&
         text_within(n.text, limit_of("ImageNote", "text"));
}

bool check_observation(const ReportObservation& o) {
  return text_within(o.id, limit_of("ReportObservation", "id")) &&
         text_within(o.text, limit_of("ReportObservation", "text")) &&
         (!o.view || check_saved_view(*o.view));
}

// The number of observations is tested before any of them is walked, which bounds the loop below.
bool check_report(const Report& r) {
  if (!text_within(r.id, limit_of("Report", "id")) ||
      !optional_text_within(r.studyUID, limit_of("Report", "studyUID")) ||
      !optional_text_within(r.templateId, limit_of("Report", "templateId")) ||
      !count_within(r.observations, limit_of("Report", "observations")) ||
      !text_within(r.text, limit_of("Report", "text"))) {
    return false;
  }
  for (const ReportObservation& o : r.observations) {
    if (!check_observation(o)) return false;
  }
  return true;
}

// Structures and chosen entries are counted but not examined. An absent `chosen` passes, while a
// present one must fit its row even when empty.
bool check_segmentation(const Segmentation& s) {
  return text_within(s.id, limit_of("Segmentation", "id")) &&
         text_within(s.studyUID, limit_of("Segmentation", "studyUID")) &&
         text_within(s.seriesId, limit_of("Segmentation", "seriesId")) &&
         text_within(s.source, limit_of("Segmentation", "source")) &&
         text_within(s.model, limit_of("Segmentation", "model")) &&
         text_within(s.labels, limit_of("Segmentation", "labels")) &&
         count_within(s.structures, limit_of("Segmentation", "structures")) &&
         (!s.chosen || count_within(*s.chosen, limit_of("Segmentation", "chosen")));
}

// A member that must be present and a JSON string of at most `max` characters.
bool string_member_within(const json::Object& object, std::string_view key, std::size_t max) {
  const json::Value* member = object.find(key);
  // The order counts: the pointer is tested before it is followed, and the kind before the value
  // is read as a string. An empty string passes, since there is no minimum.
  return member != nullptr && member->kind() == json::Value::Kind::string &&
         text::character_count(member->as_string()) <= max;
}

// Screenings are kept as raw JSON rather than as a record type, so member kinds have to be tested
// here. The kind test must come before `as_object`.
bool check_screen(const json::Value& screen) {
  if (screen.kind() != json::Value::Kind::object) return false;
  const json::Object& object = screen.as_object();
  if (!string_member_within(object, "id", 100) || !string_member_within(object, "studyUID", 200)) {
    return false;
  }
  const json::Value* labels = object.find("labels");
  // Only a string is measured here, by the same row as a segmentation's labels; a missing member
  // or one of another kind passes.
  return labels == nullptr || labels->kind() != json::Value::Kind::string ||
         text_within(labels->as_string(), limit_of("Segmentation", "labels"));
}

bool check_study(const WorkspaceStudy& s) {
  return text_within(s.id, limit_of("WorkspaceStudy", "id")) &&
         text_within(s.description, limit_of("WorkspaceStudy", "description"));
}

// An empty list passes, and the first failing record ends the walk.
template <class T, class Check>
bool all_pass(std::span<const T> records, Check check) {
  for (const T& record : records) {
    if (!check(record)) return false;
  }
  return true;
}

void add_slot_targets(const Navigation& navigation, std::vector<ImageReference>& out) {
  for (const std::optional<SavedView>& slot : navigation.slots) {
    if (slot) out.push_back(slot->target);
  }
}

}  // namespace

std::string invalid_archive_error() {
  return std::string(kInvalidArchive);
}

bool check_image_reference(const ImageReference& r) {
  return text_within(r.studyUID, limit_of("ImageReference", "studyUID")) &&
         text_within(r.seriesUID, limit_of("ImageReference", "seriesUID")) &&
         text_within(r.instanceUID, limit_of("ImageReference", "instanceUID")) &&
         within(static_cast<double>(r.frame), limit_of("ImageReference", "frame"));
}

bool check_archive_navigation(const Navigation& navigation) {
  if (!within(navigation.active, limit_of("Navigation", "active"))) return false;
  for (const std::optional<SavedView>& slot : navigation.slots) {
    if (slot && !check_saved_view(*slot)) return false;
  }
  return true;
}

// Only the navigations are checked; the keys are not looked at.
bool check_view_map_entries(const StudyViews& views) {
  for (const auto& [key, navigation] : views) {
    if (!check_archive_navigation(navigation)) return false;
  }
  return true;
}

bool check_view_map_entries_2(const SeriesViews& views) {
  for (const auto& [key, view] : views) {
    if (!check_saved_view(view)) return false;
  }
  return true;
}

bool check_archive_key_images(std::span<const KeyImage> key_images) {
  return all_pass(key_images, check_key_image);
}
bool check_archive_notes(std::span<const ImageNote> notes) {
  return all_pass(notes, check_note);
}
bool check_archive_reports(std::span<const Report> reports) {
  return all_pass(reports, check_report);
}
bool check_archive_segmentations(std::span<const Segmentation> segmentations) {
  return all_pass(segmentations, check_segmentation);
}
bool check_archive_screen_values(std::span<const json::Value> screens) {
  return all_pass(screens, check_screen);
}
bool check_archive_studies(std::span<const WorkspaceStudy> studies) {
  return all_pass(studies, check_study);
}

std::expected<std::vector<ImageReference>, std::string> read_scan_review_targets(
    const json::Value& scan_review) {
  if (scan_review.kind() != json::Value::Kind::object) return invalid();
  const json::Value* targets = scan_review.as_object().find("targets");
  if (targets == nullptr || targets->kind() != json::Value::Kind::array) return invalid();
  // One shared null stands in for a missing target, so both arms of the conditional below are
  // references and no value is copied.
  static const json::Value kNull;
  std::vector<ImageReference> out;
  out.reserve(targets->as_array().size());
  for (const json::Value& element : targets->as_array()) {
    // An element that is not an object takes the same path as an object without `target`: both
    // read as null and fail. One such element fails the whole list, so no partial result is
    // returned.
    const json::Value* target =
        element.kind() == json::Value::Kind::object ? element.as_object().find("target") : nullptr;
    auto reference = json::from_value<ImageReference>(target ? *target : kNull);
    if (!reference) return invalid();
    out.push_back(std::move(*reference));
  }
  return out;
}

std::expected<void, std::string> check_archive_workspace(const Workspace& w) {
  if (w.version != 1) return invalid();
  // Counts come before the record checks, so an oversized list is refused without walking its
  // records.
  if (!count_within(w.annotations, limit_of("Workspace", "annotations")) ||
      !count_within(w.keyImages, limit_of("Workspace", "keyImages")) ||
      !count_within(w.notes, limit_of("Workspace", "notes")) ||
      !count_within(w.reports, limit_of("Workspace", "reports")) ||
      !count_within(w.segmentations, limit_of("Workspace", "segmentations")) ||
      !count_within(w.orvexScreens, limit_of("Workspace", "orvexScreens")) ||
      !count_within(w.studies, limit_of("Workspace", "studies"))) {
    return invalid();
  }
  if (!check_archive_navigation(w.navigation) || !check_view_map_entries(w.studyViews) ||
      !check_view_map_entries_2(w.seriesViews)) {
    return invalid();
  }
  for (const Annotation& annotation : w.annotations) {
    // Runs before the target check, so an annotation with both a bad colour and a bad target
    // reports the colour sentence.
    if (auto valid = validate_annotation(annotation); !valid) return valid;
    if (!check_image_reference(annotation.target)) return invalid();
  }
  if (!check_archive_key_images(w.keyImages) || !check_archive_notes(w.notes) ||
      !check_archive_reports(w.reports) || !check_archive_segmentations(w.segmentations) ||
      !check_archive_screen_values(w.orvexScreens) || !check_archive_studies(w.studies)) {
    return invalid();
  }
  if (w.scanReview) {
    // The references are discarded; all that matters here is whether they read.
    if (auto targets = read_scan_review_targets(*w.scanReview); !targets) {
      return std::unexpected(std::move(targets.error()));
    }
  }
  return {};
}

std::expected<std::vector<ImageReference>, std::string> collect_archive_image_refs(
    const Workspace& w) {
  std::vector<ImageReference> out;
  if (w.scanReview) {
    auto targets = read_scan_review_targets(*w.scanReview);
    if (!targets) return std::unexpected(std::move(targets.error()));
    // This assignment replaces the whole of `out`, so it has to come before the appends below.
    out = std::move(*targets);
  }
  // Nothing is merged: an annotation and two notes on the same image add three equal references.
  for (const Annotation& a : w.annotations) out.push_back(a.target);
  for (const KeyImage& k : w.keyImages) out.push_back(k.view.target);
  for (const ImageNote& n : w.notes) out.push_back(n.target);
  for (const Report& r : w.reports) {
    for (const ReportObservation& o : r.observations) {
      if (o.view) out.push_back(o.view->target);
    }
  }
  add_slot_targets(w.navigation, out);
  for (const auto& [key, view] : w.seriesViews) out.push_back(view.target);
  // Each study can add a reference for every filled slot; empty slots add none.
  for (const auto& [key, navigation] : w.studyViews) add_slot_targets(navigation, out);
  return out;
}

}  // namespace lumivane::workspace
