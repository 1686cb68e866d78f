#pragma once

// The review model's structured answers: the plan, the result of one batch, the
// re-check of a disputed question, the impression, the report draft and the caliper
// check. Each comes back as the text of a completed model reply and is read as strictly
// as the schema sent with the request: the whole text is one record with only JSON
// whitespace around it, in object or array form; every key must be present, no other
// key is accepted (nor a key twice), and null only where a field says so. A failure
// carries the JSON reader's description, which is never shown: the scan review replies
// with the step's own message below.
//
// Reading checks form only. What the model wrote is outside input: the request checks
// (request_checks.h) bound the texts and counts of the plan, the re-check and the
// impression, and the scan review checks the rest against its request before anything
// is used. A batch result has no check here at all: its capture ids and the ids of its
// checks are free text, and the scan review checks them itself against the batch it
// sent (every capture answered, ids that name its captures and checklist questions),
// together with the result's field limits. The answer ids of an impression are checked
// for their form only; the caller matches them to the review's checklist.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

// [x, y] as fractions of the picture's width and height, origin at the top left. Any
// numbers read; the scan review refuses points outside the picture.
using ReviewPoint = std::array<double, 2>;

enum class MarkKind : std::uint8_t { arrow, label, point };

// The plan of a review, written by the planning model.
struct ReviewPlan {
  std::string focus;
  std::vector<std::string> lookFor;
  std::string reviewerInstructions;
  std::string markPolicy;
  std::vector<ChecklistItem> checklist;
  friend bool operator==(const ReviewPlan&, const ReviewPlan&) = default;
};

struct ImageMark {
  MarkKind kind = MarkKind::point;
  std::string label;
  std::vector<ReviewPoint> points;  // an arrow: tip, then tail; otherwise one
  friend bool operator==(const ImageMark&, const ImageMark&) = default;
};

struct ReviewMeasurement {
  MeasureKind kind = MeasureKind::length;
  std::string label;
  std::vector<ReviewPoint> points;  // a length's ends; an ellipse's box corners
  friend bool operator==(const ReviewMeasurement&, const ReviewMeasurement&) = default;
};

// The answer for one capture. `captureId` must be matched against the request's
// captures by the caller.
struct ReviewResultImage {
  std::string captureId;
  std::string observation;
  std::vector<ImageMark> marks;
  std::vector<ReviewMeasurement> measurements;
  std::optional<std::string> keyImage;  // present key, null for none
  std::optional<std::string> note;      // present key, null for none
  std::vector<ImageCheck> checks;
  friend bool operator==(const ReviewResultImage&, const ReviewResultImage&) = default;
};

// The batch model's answer for one batch.
struct ReviewResult {
  std::string summary;  // the running summary after this batch
  std::vector<ReviewResultImage> images;
  friend bool operator==(const ReviewResult&, const ReviewResult&) = default;
};

// The answer of a re-check of disagreeing images. `bestCaptureId`, when present, is only
// length-checked (request_checks.h); the caller must confirm that it names one of the
// re-check request's captures, and drop it otherwise.
struct ReviewAdjudication {
  CheckAnswer answer = CheckAnswer::unclear;
  std::optional<std::string> bestCaptureId;  // present key, null for none
  std::string explanation;
  friend bool operator==(const ReviewAdjudication&, const ReviewAdjudication&) = default;
};

struct SynthesisAnswer {
  std::string id;
  CheckAnswer answer = CheckAnswer::unclear;
  std::string basis;
  friend bool operator==(const SynthesisAnswer&, const SynthesisAnswer&) = default;
};

// The impression of a completed review.
struct ReviewSynthesis {
  std::string impression;
  Confidence confidence = Confidence::low;
  std::vector<SynthesisAnswer> answers;
  friend bool operator==(const ReviewSynthesis&, const ReviewSynthesis&) = default;
};

// The report draft, in Markdown.
struct ReviewReport {
  std::string report;
  friend bool operator==(const ReviewReport&, const ReviewReport&) = default;
};

// The answer of a caliper check on a zoomed crop. The reader takes any number of points;
// the scan review needs exactly two inside the crop.
struct ReviewMeasureResult {
  bool found = false;
  std::vector<ReviewPoint> points;
  std::string label;
  friend bool operator==(const ReviewMeasureResult&, const ReviewMeasureResult&) = default;
};

// Each reads the whole output text of one model reply.
json::Result<ReviewPlan> read_review_plan_json(std::string_view text);
json::Result<ReviewResult> read_review_result(std::string_view text);
json::Result<ReviewAdjudication> read_review_adjudication_json(std::string_view text);
json::Result<ReviewSynthesis> read_review_synthesis_json(std::string_view text);
json::Result<ReviewReport> read_review_report_json(std::string_view text);
json::Result<ReviewMeasureResult> read_review_measure_result(std::string_view text);

// The longest report draft the report step takes, in UTF-16 code units.
inline constexpr std::size_t max_review_report_units = 30000;
bool is_review_report_within_limit(const ReviewReport& report);

// What each step tells the user when its answer does not read (or is missing or
// incomplete, or, for the report, too long).
inline constexpr std::string_view plan_answer_failure = "AI could not plan this review. Try again.";
inline constexpr std::string_view batch_answer_failure =
    "AI returned a review that could not be read. Resume to retry.";
inline constexpr std::string_view recheck_answer_failure = "AI could not re-check the images.";
inline constexpr std::string_view impression_answer_failure =
    "AI could not write the impression. Resume to retry.";
inline constexpr std::string_view report_answer_failure =
    "AI could not draft the report. Try again.";
inline constexpr std::string_view caliper_answer_failure = "AI could not refine this measurement.";

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct EnumNames<scan_review::MarkKind> {
  static constexpr std::array<std::string_view, 3> names{"arrow", "label", "point"};
};

template <>
struct Record<scan_review::ReviewPlan> {
  using R = scan_review::ReviewPlan;
  static constexpr std::string_view name = "ReviewPlan";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("focus", &R::focus), field("lookFor", &R::lookFor),
                 field("reviewerInstructions", &R::reviewerInstructions),
                 field("markPolicy", &R::markPolicy), field("checklist", &R::checklist)};
};

template <>
struct Record<scan_review::ImageMark> {
  using R = scan_review::ImageMark;
  static constexpr std::string_view name = "ImageMark";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("kind", &R::kind), field("label", &R::label), field("points", &R::points)};
};

template <>
struct Record<scan_review::ReviewMeasurement> {
  using R = scan_review::ReviewMeasurement;
  static constexpr std::string_view name = "ReviewMeasurement";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("kind", &R::kind), field("label", &R::label), field("points", &R::points)};
};

template <>
struct Record<scan_review::ReviewResultImage> {
  using R = scan_review::ReviewResultImage;
  static constexpr std::string_view name = "ReviewResultImage";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("captureId", &R::captureId), field("observation", &R::observation),
                 field("marks", &R::marks),         field("measurements", &R::measurements),
                 field("keyImage", &R::keyImage),   field("note", &R::note),
                 field("checks", &R::checks)};
};

template <>
struct Record<scan_review::ReviewResult> {
  using R = scan_review::ReviewResult;
  static constexpr std::string_view name = "ReviewResult";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("summary", &R::summary), field("images", &R::images)};
};

template <>
struct Record<scan_review::ReviewAdjudication> {
  using R = scan_review::ReviewAdjudication;
  static constexpr std::string_view name = "ReviewAdjudication";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("answer", &R::answer), field("bestCaptureId", &R::bestCaptureId),
                 field("explanation", &R::explanation)};
};

template <>
struct Record<scan_review::SynthesisAnswer> {
  using R = scan_review::SynthesisAnswer;
  static constexpr std::string_view name = "SynthesisAnswer";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("answer", &R::answer), field("basis", &R::basis)};
};

template <>
struct Record<scan_review::ReviewSynthesis> {
  using R = scan_review::ReviewSynthesis;
  static constexpr std::string_view name = "ReviewSynthesis";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("impression", &R::impression), field("confidence", &R::confidence),
                 field("answers", &R::answers)};
};

template <>
struct Record<scan_review::ReviewReport> {
  using R = scan_review::ReviewReport;
  static constexpr std::string_view name = "ReviewReport";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("report", &R::report)};
};

template <>
struct Record<scan_review::ReviewMeasureResult> {
  using R = scan_review::ReviewMeasureResult;
  static constexpr std::string_view name = "ReviewMeasureResult";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("found", &R::found), field("points", &R::points), field("label", &R::label)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewPlan);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ImageMark);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewMeasurement);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewResultImage);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewResult);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewAdjudication);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisAnswer);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewSynthesis);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewReport);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewMeasureResult);
