#include "protocol/workspace/archive_check.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "protocol/text/utf8.h"
#include "protocol/workspace/annotation_check.h"

namespace lumivane::workspace {

namespace {

constexpr std::string_view kInvalidArchive = "This is not a valid Lumivane workspace archive.";

constexpr std::size_t kMaxAnnotations = 5000;
constexpr std::size_t kMaxKeyImages = 5000;
constexpr std::size_t kMaxNotes = 5000;
constexpr std::size_t kMaxReports = 2000;
constexpr std::size_t kMaxSegmentations = 500;
constexpr std::size_t kMaxScreens = 500;
constexpr std::size_t kMaxStudies = 2000;

constexpr std::size_t kMaxFrame = 2000;
constexpr std::size_t kMaxObservations = 500;
constexpr std::size_t kMaxStructures = 200;
constexpr std::size_t kMaxLabelBytes = 12'000'000;

std::unexpected<std::string> invalid() {
  return std::unexpected(invalid_archive_error());
}

// A text of `min` to `max` characters.
bool text_within(std::string_view text, std::size_t min, std::size_t max) {
  const std::size_t count = text::character_count(text);
  return count >= min && count <= max;
}

bool optional_text_within(const std::optional<std::string>& text, std::size_t min,
                          std::size_t max) {
  return !text || text_within(*text, min, max);
}

// Comparisons written so that a NaN fails them.
bool check_display(const Display& d) {
  return d.width > 0 && d.width <= 1e10 && std::isfinite(d.center) && d.zoom >= 0.01 &&
         d.zoom <= 100 && std::isfinite(d.pan[0]) && std::isfinite(d.pan[1]) &&
         std::isfinite(d.rotation);
}

bool check_saved_view(const SavedView& view) {
  return check_image_reference(view.target) && (!view.display || check_display(*view.display));
}

bool check_key_image(const KeyImage& k) {
  return text_within(k.id, 1, 200) && text_within(k.name, 1, 200) && check_saved_view(k.view);
}

bool check_note(const ImageNote& n) {
  return text_within(n.id, 1, 200) && check_image_reference(n.target) &&
         optional_text_within(n.annotationId, 1, 200) && text_within(n.text, 1, 10000);
}

bool check_observation(const ReportObservation& o) {
  return text_within(o.id, 1, 200) && text_within(o.text, 1, 4000) &&
         (!o.view || check_saved_view(*o.view));
}

bool check_report(const Report& r) {
  if (!text_within(r.id, 1, 200) || !optional_text_within(r.studyUID, 1, 200) ||
      !optional_text_within(r.templateId, 0, 300) || r.observations.size() > kMaxObservations ||
      !text_within(r.text, 0, 100000)) {
    return false;
  }
  for (const ReportObservation& o : r.observations) {
    if (!check_observation(o)) return false;
  }
  return true;
}

bool check_segmentation(const Segmentation& s) {
  return text_within(s.id, 1, 200) && text_within(s.studyUID, 1, 200) &&
         text_within(s.seriesId, 1, 2000) && text_within(s.source, 0, 200) &&
         text_within(s.model, 0, 200) && s.labels.size() <= kMaxLabelBytes &&
         s.structures.size() <= kMaxStructures;
}

// A member that must be present and a JSON string of at most `max` characters.
bool string_member_within(const json::Object& object, std::string_view key, std::size_t max) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->kind() == json::Value::Kind::string &&
         text_within(member->as_string(), 0, max);
}

bool check_screen(const json::Value& screen) {
  if (screen.kind() != json::Value::Kind::object) return false;
  const json::Object& object = screen.as_object();
  if (!string_member_within(object, "id", 100) || !string_member_within(object, "studyUID", 200)) {
    return false;
  }
  const json::Value* labels = object.find("labels");
  return labels == nullptr || labels->kind() != json::Value::Kind::string ||
         labels->as_string().size() <= kMaxLabelBytes;
}

bool check_study(const WorkspaceStudy& s) {
  return text_within(s.id, 1, 200) && text_within(s.description, 0, 500);
}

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
  return text_within(r.studyUID, 1, 200) && text_within(r.seriesUID, 1, 200) &&
         text_within(r.instanceUID, 1, 200) && r.frame >= 1 && r.frame <= kMaxFrame;
}

bool check_archive_navigation(const Navigation& navigation) {
  if (navigation.active > 1) return false;
  for (const std::optional<SavedView>& slot : navigation.slots) {
    if (slot && !check_saved_view(*slot)) return false;
  }
  return true;
}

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
  static const json::Value kNull;
  std::vector<ImageReference> out;
  out.reserve(targets->as_array().size());
  for (const json::Value& element : targets->as_array()) {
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
  if (w.annotations.size() > kMaxAnnotations || w.keyImages.size() > kMaxKeyImages ||
      w.notes.size() > kMaxNotes || w.reports.size() > kMaxReports ||
      w.segmentations.size() > kMaxSegmentations || w.orvexScreens.size() > kMaxScreens ||
      w.studies.size() > kMaxStudies) {
    return invalid();
  }
  if (!check_archive_navigation(w.navigation) || !check_view_map_entries(w.studyViews) ||
      !check_view_map_entries_2(w.seriesViews)) {
    return invalid();
  }
  for (const Annotation& annotation : w.annotations) {
    if (auto valid = validate_annotation(annotation); !valid) return valid;
    if (!check_image_reference(annotation.target)) return invalid();
  }
  if (!check_archive_key_images(w.keyImages) || !check_archive_notes(w.notes) ||
      !check_archive_reports(w.reports) || !check_archive_segmentations(w.segmentations) ||
      !check_archive_screen_values(w.orvexScreens) || !check_archive_studies(w.studies)) {
    return invalid();
  }
  if (w.scanReview) {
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
    out = std::move(*targets);
  }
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
  for (const auto& [key, navigation] : w.studyViews) add_slot_targets(navigation, out);
  return out;
}

}  // namespace lumivane::workspace
