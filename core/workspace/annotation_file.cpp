/*
 * Restores annotations from a JSON file into the library's saved workspace, all of them or none.
 * The bytes are parsed, the document's version picks a reader, and each entry becomes a checked
 * annotation; version 1 entries are first rebuilt in the version 2 shape and then take the same
 * reader. Each target is next looked up in a snapshot of the library's studies. Only then is the
 * workspace lock taken, to load the saved rows, merge and store. The store is the last step that
 * can fail, so an earlier error returns with the workspace untouched.
 */
#include "core/workspace/annotation_file.h"

#include <cmath>
#include <string_view>

#include "core/library/workspace_rows.h"
#include "core/workspace/archive_limits.h"
#include "core/workspace/workspace_store.h"
#include "protocol/json/json.h"
#include "protocol/report/image_label.h"
#include "protocol/workspace/annotation_check.h"

namespace lumivane::core::workspace {

namespace {

namespace ws = ::lumivane::workspace;
using json::Value;

constexpr std::string_view kNotValid = "This is not a valid Lumivane annotation file.";
// Bounds both the list in a file and the merged workspace.
constexpr std::size_t kMaxFileAnnotations = 5'000;

std::unexpected<std::string> not_valid() {
  return std::unexpected(std::string(kNotValid));
}

// Null stands for a missing key and for a value that is no object, so callers need not test the
// kind first. The pointer leads into `value` and lasts no longer than it.
const Value* member(const Value& value, std::string_view key) {
  return value.kind() == Value::Kind::object ? value.as_object().find(key) : nullptr;
}

const std::string* string_member(const Value& value, std::string_view key) {
  const Value* m = member(value, key);
  return m != nullptr && m->kind() == Value::Kind::string ? &m->as_string() : nullptr;
}

// An entry of the wrong shape gets the general sentence; one that reads but breaks a rule keeps
// the validator's own text.
std::expected<ws::Annotation, std::string> read_checked_annotation(const Value& value) {
  auto annotation = ws::annotation_from_value(value);
  if (!annotation) return not_valid();
  if (auto valid = ws::validate_annotation(*annotation); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return std::move(*annotation);
}

// The array under `key` of at most 5,000 elements, each read by `read`.
template <class Read>
std::expected<std::vector<ws::Annotation>, std::string> read_list(const Value& document,
                                                                  std::string_view key, Read read) {
  // A missing key, another kind of value and a list that is too long fail alike. An empty list
  // passes and imports nothing.
  const Value* list = member(document, key);
  if (list == nullptr || list->kind() != Value::Kind::array ||
      list->as_array().size() > kMaxFileAnnotations) {
    return not_valid();
  }
  std::vector<ws::Annotation> out;
  out.reserve(list->as_array().size());
  for (const Value& element : list->as_array()) {
    auto annotation = read(element);
    // The first bad element ends the reading and drops those already read.
    if (!annotation) return std::unexpected(std::move(annotation.error()));
    out.push_back(std::move(*annotation));
  }
  return out;
}

// Copies the instances in the order of studies, then series; the version 1 search takes the first
// match in that order.
std::vector<lumivane::dicom::Instance> flat_instances(
    const std::vector<lumivane::dicom::StudySummary>& studies) {
  std::vector<lumivane::dicom::Instance> out;
  for (const auto& study : studies) {
    for (const auto& series : study.series) {
      out.insert(out.end(), series.instances.begin(), series.instances.end());
    }
  }
  return out;
}

}  // namespace

std::expected<ws::Annotation, std::string> convert_measurement_v1(
    const Value& entry, std::span<const lumivane::dicom::Instance> instances) {
  const std::string* id = string_member(entry, "id");
  const std::string* tool = string_member(entry, "tool");
  const std::string* instance_uid = string_member(entry, "instanceUID");
  const std::string* series_uid = string_member(entry, "seriesUID");
  if (!id || !tool || !instance_uid || !series_uid) return not_valid();
  const Value* frame_value = member(entry, "frame");
  if (frame_value == nullptr || !frame_value->is_number()) return not_valid();
  const double frame = frame_value->to_f64();
  // Written as a negated range test so that not-a-number fails too. Frames count from 1 and must
  // fit 32 unsigned bits; 2.5 fails the floor test.
  if (!(frame >= 1 && frame <= 4'294'967'295.0) || std::floor(frame) != frame) return not_valid();
  const Value* points = member(entry, "points");
  if (points == nullptr) return not_valid();

  const lumivane::dicom::Instance* image = nullptr;
  for (const lumivane::dicom::Instance& instance : instances) {
    if (instance.sopUID == *instance_uid && instance.seriesUID == *series_uid) {
      image = &instance;
      break;
    }
  }
  // The last frame is allowed: an image of 10 frames takes frame 10 and refuses 11.
  if (image == nullptr || image->frames < frame) {
    return std::unexpected(
        std::string("Import the matching DICOM study before restoring these measurements."));
  }
  // Kept when the image does not carry six orientation numbers.
  double normal[3] = {0, 0, 1};
  if (image->orientation.size() == 6) {
    const auto& o = image->orientation;
    // The cross product of the two directions in the orientation, numbers 0 to 2 and 3 to 5. For
    // (1, 0, 0, 0, 0, -1) it gives (0, 1, 0).
    normal[0] = o[1] * o[5] - o[2] * o[4];
    normal[1] = o[2] * o[3] - o[0] * o[5];
    normal[2] = o[0] * o[4] - o[1] * o[3];
  }

  // The UIDs come from the image found; the study's is not read from the entry at all.
  json::Object target;
  target.insert_or_assign("studyUID", Value(image->studyUID));
  target.insert_or_assign("seriesUID", Value(image->seriesUID));
  target.insert_or_assign("instanceUID", Value(image->sopUID));
  target.insert_or_assign("frame", Value(static_cast<std::uint64_t>(frame)));
  json::Object annotation;
  annotation.insert_or_assign("id", Value(*id));
  annotation.insert_or_assign("tool", Value(*tool));
  annotation.insert_or_assign("target", Value(std::move(target)));
  // The label, colour and visibility are fixed here, whatever the entry holds.
  annotation.insert_or_assign("label", Value(std::string()));
  annotation.insert_or_assign("color", Value("#b8f2d4"));
  annotation.insert_or_assign("visible", Value(true));
  // Passed on as found; so far the points are only known to be present.
  annotation.insert_or_assign("points", *points);
  annotation.insert_or_assign(
      "normal", Value(json::Array{Value(normal[0]), Value(normal[1]), Value(normal[2])}));
  return read_checked_annotation(Value(std::move(annotation)));
}

std::expected<std::vector<ws::Annotation>, std::string> read_annotation_file(
    const Value& document, std::span<const lumivane::dicom::Instance> instances) {
  const std::string* application = string_member(document, "application");
  const Value* version = member(document, "version");
  if (application == nullptr || *application != "Lumivane" || version == nullptr ||
      !version->is_number()) {
    return not_valid();
  }
  const double number = version->to_f64();
  // The version is compared as a number, so 2 and 2.0 are the same, while the text "2" has been
  // refused above.
  if (number == 2) return read_list(document, "annotations", read_checked_annotation);
  if (number == 1) {
    return read_list(document, "measurements",
                     [&](const Value& entry) { return convert_measurement_v1(entry, instances); });
  }
  return not_valid();
}

std::expected<std::uint64_t, std::string> import_annotation_file(
    core::library::StudyLibrary& library, std::span<const std::uint8_t> content,
    std::mutex& workspace_writes) {
  // Tested before parsing, so an oversized file costs no parse. Exactly 10 MiB is still accepted.
  if (content.size() > kMaxAnnotationFileBytes) {
    return std::unexpected(std::string("Annotation JSON exceeds 10 MiB."));
  }
  auto document =
      json::parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  if (!document) return not_valid();

  // One snapshot serves both the version 1 conversion and the target check, so the two see the
  // same library.
  const std::vector<lumivane::dicom::StudySummary> studies =
      core::library::snapshot_studies(library);
  const std::vector<lumivane::dicom::Instance> instances = flat_instances(studies);
  auto annotations = read_annotation_file(*document, instances);
  if (!annotations) return std::unexpected(std::move(annotations.error()));
  // For version 2 this is the first look at whether the image exists; version 1 entries have
  // already been matched by series and instance.
  for (const ws::Annotation& annotation : *annotations) {
    if (!report::find_library_image(std::span<const lumivane::dicom::StudySummary>(studies),
                                    annotation.target)) {
      return std::unexpected(
          std::string("Import the matching DICOM study before restoring these annotations."));
    }
  }

  // Taken before the load, not just before the store, so the merge starts from rows that another
  // holder of this mutex cannot change meanwhile. Parsing and checking are done by now and keep no
  // other writer waiting.
  std::lock_guard lock(workspace_writes);
  auto bodies = core::library::load_workspace_section(library, "annotations");
  if (!bodies) return std::unexpected(std::move(bodies.error().message));
  const std::vector<ws::Annotation> saved = ws::read_annotation_rows(*bodies);
  const std::vector<ws::Annotation> merged = merge_annotations_by_id(saved, *annotations);
  // Counted after the merge, so a file within its own limit can still be refused: 4,000 saved and
  // 2,000 with new ids make 6,000.
  if (merged.size() > kMaxFileAnnotations) {
    return std::unexpected(std::string("A workspace can hold at most 5,000 annotations."));
  }
  if (auto stored = replace_annotation_items(library, merged); !stored) {
    return std::unexpected(std::move(stored.error().message));
  }
  // The file's own count, not the merged total: 3 annotations added to 10 saved ones answer 3.
  return annotations->size();
}

}  // namespace lumivane::core::workspace
