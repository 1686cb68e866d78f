#pragma once

// The scan review's records: the options a review is started with, the frames it
// covers, the batches it has finished with their observations and measurements, the
// checklist and the verdict, and the checkpoint (`ScanReview`) that holds them all.
//
// Every record is read from a parsed JSON value in object form or array form (fields in
// declaration order; trailing defaulted and optional fields may be left off) and written
// as an object with every key, in declaration order.
// Reading checks kinds and presence only; the limits (lengths, counts, the id and time
// forms, the placement of the batches) are the checkpoint validation's (checkpoint.h).
//
// Presence, per field, as the tables below declare it:
//   field      the key must be present; an optional member makes it present-but-nullable
//              (`window` of a target, `ruling` of a verdict answer);
//   defaulted  an absent key keeps the initial value, but null is refused (`plan`,
//              `checklist`, `report`, `measurements`, `checks`, `annotationId`, `refined`,
//              `measure` and `report` of the options);
//   optional   an absent key or null is none (`verdict` of the checkpoint, `window` of a
//              measurement).
// `ReviewOptions`, `ChecklistItem` and `ImageCheck` refuse keys they do not know; the
// others skip them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/view.h"

namespace lumivane::scan_review {

using workspace::ImageReference;

enum class ReviewState : std::uint8_t { running, paused, complete };
// The display windows in which frames are shown to the model: each frame's own, or for
// CT each frame twice, in the named window and in a soft-tissue window.
enum class ReviewWindows : std::uint8_t { current, lung_soft, bone_soft, brain_soft };
enum class ReviewScope : std::uint8_t { series, study };
enum class MeasureKind : std::uint8_t { length, ellipse };
enum class Confidence : std::uint8_t { low, moderate, high };
enum class CheckAnswer : std::uint8_t { yes, no, unclear };

// What the user asked the review to do; also the `options` argument of a review start.
struct ReviewOptions {
  ReviewScope scope = ReviewScope::series;
  std::string instruction;  // taken as given; trimmed and checked when the review is made
  ReviewWindows windows = ReviewWindows::current;
  bool mark = false;     // the model may place marks
  bool measure = false;  // the model measures what it finds
  bool report = false;   // a report is drafted when the review is done
  friend bool operator==(const ReviewOptions&, const ReviewOptions&) = default;
};

// A display window: width and centre (level).
struct TargetWindow {
  double width = 0;
  double center = 0;
  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};

// One image as the review names it to the model: series alias and image number.
struct SliceRef {
  std::string series;
  std::uint32_t slice = 0;  // counted from 1
  friend bool operator==(const SliceRef&, const SliceRef&) = default;
};

// One frame planned for review.
struct ReviewTarget {
  ImageReference target;
  std::string series;                  // the series alias
  std::uint32_t slice = 0;             // position in its series, counted from 1
  std::uint32_t count = 0;             // frames of its series
  std::string hash;                    // content hash of the source file when the review was made
  std::optional<TargetWindow> window;  // the series' saved window; none when none was saved
  friend bool operator==(const ReviewTarget&, const ReviewTarget&) = default;
};

// One yes/no question of the checklist.
struct ChecklistItem {
  std::string id;  // "q1" to "q6"
  std::string question;
  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

// One image's answer to one checklist question.
struct ImageCheck {
  std::string id;
  CheckAnswer answer = CheckAnswer::unclear;
  std::string note;
  friend bool operator==(const ImageCheck&, const ImageCheck&) = default;
};

// What the review saw on one image.
struct BatchObservation {
  ImageReference target;
  std::string series;
  std::uint32_t slice = 0;
  std::string window;  // the name of the display window the image was shown in
  std::string text;
  std::vector<ImageCheck> checks;
  friend bool operator==(const BatchObservation&, const BatchObservation&) = default;
};

// One measurement made in a batch.
struct BatchMeasurement {
  ImageReference target;
  std::string series;
  std::uint32_t slice = 0;
  std::string label;
  MeasureKind kind = MeasureKind::length;
  double value = 0;
  std::string unit;          // "mm", "mm²" or "px"
  std::string annotationId;  // the annotation that shows it; empty when none
  std::optional<TargetWindow> window;
  bool refined = false;  // redone by the refining step on a zoomed view
  friend bool operator==(const BatchMeasurement&, const BatchMeasurement&) = default;
};

// One finished batch: the targets from `start` up to (not including) `end`.
struct ReviewBatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<BatchObservation> observations;
  std::vector<std::string> annotationIds;  // the annotations the batch saved
  std::vector<BatchMeasurement> measurements;
  friend bool operator==(const ReviewBatch&, const ReviewBatch&) = default;
};

// The study-level answer to one checklist question.
struct VerdictAnswer {
  std::string id;
  std::string question;
  CheckAnswer answer = CheckAnswer::unclear;
  std::string basis;
  std::vector<SliceRef> yes;  // images whose own check answered yes
  std::vector<SliceRef> no;
  std::optional<std::string> ruling;  // a stronger model's ruling when the images disagreed
  friend bool operator==(const VerdictAnswer&, const VerdictAnswer&) = default;
};

struct ReviewVerdict {
  std::string impression;
  Confidence confidence = Confidence::low;
  std::vector<VerdictAnswer> answers;
  friend bool operator==(const ReviewVerdict&, const ReviewVerdict&) = default;
};

// The checkpoint: a review's whole state. It is loaded only through `read_scan_review`
// (checkpoint.h), which validates it: a stored checkpoint is outside input.
struct ScanReview {
  std::string id;  // a UUID
  ReviewOptions options;
  std::string createdAt;  // UTC, "2024-05-01T10:00:00.000Z"
  std::string updatedAt;
  ReviewState status = ReviewState::running;
  std::string error;         // the last failed step's message; empty when none
  std::uint64_t cursor = 0;  // how many targets, from the first, have been reviewed
  std::vector<ReviewTarget> targets;
  std::string plan;  // empty until planned
  std::vector<ChecklistItem> checklist;
  std::optional<ReviewVerdict> verdict;
  std::string report;   // the report draft; empty until drafted
  std::string summary;  // the running summary of the findings so far
  std::vector<ReviewBatch> batches;
  friend bool operator==(const ScanReview&, const ScanReview&) = default;
};

// The parts are read with `json::from_value<T>` and written with `json::write`; the
// operations below are the ones that other modules name.

// The `options` argument of a review start: an object, or an array of 4 to 6 values.
// The instruction is taken as given.
json::Result<ReviewOptions> read_review_options_argument(const json::Value& v);
json::Result<ReviewWindows> read_review_windows_value(const json::Value& v);
json::Result<ReviewScope> read_review_scope_value(const json::Value& v);

// All six keys, in declaration order.
void serialize_review_options(const ReviewOptions& options, json::Writer& w);

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct EnumNames<scan_review::ReviewState> {
  static constexpr std::array<std::string_view, 3> names{"running", "paused", "complete"};
};
template <>
struct EnumNames<scan_review::ReviewWindows> {
  static constexpr std::array<std::string_view, 4> names{"current", "lung-soft", "bone-soft",
                                                         "brain-soft"};
};
template <>
struct EnumNames<scan_review::ReviewScope> {
  static constexpr std::array<std::string_view, 2> names{"series", "study"};
};
template <>
struct EnumNames<scan_review::MeasureKind> {
  static constexpr std::array<std::string_view, 2> names{"length", "ellipse"};
};
template <>
struct EnumNames<scan_review::Confidence> {
  static constexpr std::array<std::string_view, 3> names{"low", "moderate", "high"};
};
template <>
struct EnumNames<scan_review::CheckAnswer> {
  static constexpr std::array<std::string_view, 3> names{"yes", "no", "unclear"};
};

template <>
struct Record<scan_review::ReviewOptions> {
  using R = scan_review::ReviewOptions;
  static constexpr std::string_view name = "ReviewOptions";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("scope", &R::scope),
                                            field("instruction", &R::instruction),
                                            field("windows", &R::windows),
                                            field("mark", &R::mark),
                                            defaulted("measure", &R::measure, may_end),
                                            defaulted("report", &R::report, may_end)};
};

template <>
struct Record<scan_review::TargetWindow> {
  using R = scan_review::TargetWindow;
  static constexpr std::string_view name = "TargetWindow";
  static constexpr auto fields = std::tuple{field<CompactNumber>("width", &R::width),
                                            field<CompactNumber>("center", &R::center)};
};

template <>
struct Record<scan_review::SliceRef> {
  using R = scan_review::SliceRef;
  static constexpr std::string_view name = "SliceRef";
  static constexpr auto fields = std::tuple{field("series", &R::series), field("slice", &R::slice)};
};

template <>
struct Record<scan_review::ReviewTarget> {
  using R = scan_review::ReviewTarget;
  static constexpr std::string_view name = "ReviewTarget";
  static constexpr auto fields = std::tuple{
      field("target", &R::target), field("series", &R::series), field("slice", &R::slice),
      field("count", &R::count),   field("hash", &R::hash),     field("window", &R::window)};
};

template <>
struct Record<scan_review::ChecklistItem> {
  using R = scan_review::ChecklistItem;
  static constexpr std::string_view name = "ChecklistItem";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("id", &R::id), field("question", &R::question)};
};

template <>
struct Record<scan_review::ImageCheck> {
  using R = scan_review::ImageCheck;
  static constexpr std::string_view name = "ImageCheck";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("answer", &R::answer), field("note", &R::note)};
};

template <>
struct Record<scan_review::BatchObservation> {
  using R = scan_review::BatchObservation;
  static constexpr std::string_view name = "BatchObservation";
  static constexpr auto fields =
      std::tuple{field("target", &R::target), field("series", &R::series),
                 field("slice", &R::slice),   field("window", &R::window),
                 field("text", &R::text),     defaulted("checks", &R::checks, may_end)};
};

template <>
struct Record<scan_review::BatchMeasurement> {
  using R = scan_review::BatchMeasurement;
  static constexpr std::string_view name = "BatchMeasurement";
  static constexpr auto fields = std::tuple{field("target", &R::target),
                                            field("series", &R::series),
                                            field("slice", &R::slice),
                                            field("label", &R::label),
                                            field("kind", &R::kind),
                                            field<CompactNumber>("value", &R::value),
                                            field("unit", &R::unit),
                                            defaulted("annotationId", &R::annotationId, may_end),
                                            optional("window", &R::window, may_end),
                                            defaulted("refined", &R::refined, may_end)};
};

template <>
struct Record<scan_review::ReviewBatch> {
  using R = scan_review::ReviewBatch;
  static constexpr std::string_view name = "ReviewBatch";
  static constexpr auto fields =
      std::tuple{field("start", &R::start), field("end", &R::end),
                 field("observations", &R::observations), field("annotationIds", &R::annotationIds),
                 defaulted("measurements", &R::measurements, may_end)};
};

template <>
struct Record<scan_review::VerdictAnswer> {
  using R = scan_review::VerdictAnswer;
  static constexpr std::string_view name = "VerdictAnswer";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),        field("question", &R::question), field("answer", &R::answer),
      field("basis", &R::basis),  field("yes", &R::yes),           field("no", &R::no),
      field("ruling", &R::ruling)};
};

template <>
struct Record<scan_review::ReviewVerdict> {
  using R = scan_review::ReviewVerdict;
  static constexpr std::string_view name = "ReviewVerdict";
  static constexpr auto fields =
      std::tuple{field("impression", &R::impression), field("confidence", &R::confidence),
                 field("answers", &R::answers)};
};

// The checkpoint's own table is private to checkpoint.cpp, so that no code can read a
// `ScanReview` without validating it.

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewOptions);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::TargetWindow);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SliceRef);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewTarget);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ChecklistItem);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ImageCheck);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::BatchObservation);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::BatchMeasurement);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewBatch);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::VerdictAnswer);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewVerdict);
