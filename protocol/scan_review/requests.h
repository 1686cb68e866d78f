#pragma once

// The texts the scan review sends to its review model, one record per request. Each is
// written as compact JSON with its keys in declaration order; numbers of windows,
// measurements and points in the compact number form (400, never 400.0; not finite as
// null); an absent `orientation`, `priorAnswer` or `priorNote` is left out, an absent
// tally ruling written as null, and empty lists as [].
//
// The batch, re-check and caliper requests have two forms: the model text, which carries
// no image data (the images follow as parts of their own), and the transfer form, which
// carries each PNG as base64 inside the JSON and is written only to be measured against
// its byte limit. The content limits of the requests (lengths, counts, identifiers) are
// checked by request_checks.h before they are written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/scan_review/answers.h"
#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

enum class MeasureMode : std::uint8_t { locate, refine, verify };

// One series of the review, as the plan and report requests list it.
struct ReviewSeries {
  std::string alias;
  std::string modality;
  std::uint32_t images = 0;  // images of the series under review
  friend bool operator==(const ReviewSeries&, const ReviewSeries&) = default;
};

struct ReviewPlanRequest {
  std::string instruction;
  ReviewScope scope = ReviewScope::series;
  ReviewWindows windows = ReviewWindows::current;
  bool mark = false;
  std::vector<ReviewSeries> series;
  friend bool operator==(const ReviewPlanRequest&, const ReviewPlanRequest&) = default;
};

struct CaptureWindow {
  std::string name;  // the window's display name
  double width = 0;
  double center = 0;
  friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};

// The patient-direction letters at each edge of a captured image.
struct CaptureOrientation {
  std::string left;
  std::string right;
  std::string top;
  std::string bottom;
  friend bool operator==(const CaptureOrientation&, const CaptureOrientation&) = default;
};

// What the model is told about one captured image, without the image.
struct CaptureDescription {
  std::string captureId;  // a UUID made for the capture
  std::string series;     // the series alias
  std::string modality;
  std::uint32_t slice = 0;  // the image's number in its series, from 1
  std::uint32_t count = 0;  // the images of that series
  CaptureWindow window;
  std::optional<CaptureOrientation> orientation;
  friend bool operator==(const CaptureDescription&, const CaptureDescription&) = default;
};

// One rendered image of a batch.
struct ReviewCapture : CaptureDescription {
  std::string data;  // the PNG in base64 (standard alphabet, padded, no prefix)
  friend bool operator==(const ReviewCapture&, const ReviewCapture&) = default;
};

// One image of a re-check, with the answer and note it had in its batch.
struct AdjudicationImage : ReviewCapture {
  CheckAnswer priorAnswer = CheckAnswer::unclear;
  std::string priorNote;
  friend bool operator==(const AdjudicationImage&, const AdjudicationImage&) = default;
};

// The text placed before each image part of a batch or re-check request: the capture's
// description; the prior answer and note only in a re-check.
struct CaptureHeader : CaptureDescription {
  std::optional<CheckAnswer> priorAnswer;
  std::optional<std::string> priorNote;
  friend bool operator==(const CaptureHeader&, const CaptureHeader&) = default;
};

CaptureHeader capture_header(const ReviewCapture& capture);
CaptureHeader capture_header(const AdjudicationImage& capture);

// One batch in its transfer form.
struct BatchReviewRequest {
  std::string instruction;
  bool mark = false;
  bool measure = false;
  std::string previousSummary;
  std::string plan;
  std::vector<ChecklistItem> checklist;
  std::uint32_t completed = 0;  // images reviewed before this batch
  std::uint32_t total = 0;      // images of the whole review
  std::vector<ReviewCapture> images;
  friend bool operator==(const BatchReviewRequest&, const BatchReviewRequest&) = default;
};

// The model text of the same batch: the same values under other keys, without images.
struct BatchReviewText {
  std::string instruction;
  std::string reviewPlan;
  std::vector<ChecklistItem> checklist;
  bool markingEnabled = false;
  bool measuringEnabled = false;
  std::string previousSummary;
  std::uint32_t imagesProcessedBeforeBatch = 0;
  std::uint32_t totalImages = 0;
  friend bool operator==(const BatchReviewText&, const BatchReviewText&) = default;
};

BatchReviewText batch_review_text(const BatchReviewRequest& request);

struct RecheckText {
  std::string instruction;
  std::string question;  // the disputed checklist question
  friend bool operator==(const RecheckText&, const RecheckText&) = default;
};

struct AdjudicationRequest {
  std::string instruction;
  std::string question;
  std::vector<AdjudicationImage> images;
  friend bool operator==(const AdjudicationRequest&, const AdjudicationRequest&) = default;
};

RecheckText recheck_text(const AdjudicationRequest& request);

struct SynthesisImage {
  std::string series;
  std::uint32_t slice = 0;
  std::string note;
  friend bool operator==(const SynthesisImage&, const SynthesisImage&) = default;
};

// The ruling of a re-check, carried into the impression request.
struct SynthesisRuling {
  CheckAnswer answer = CheckAnswer::unclear;
  std::string explanation;
  friend bool operator==(const SynthesisRuling&, const SynthesisRuling&) = default;
};

// How the images answered one checklist question. A condensed request may list only a
// spread sample of each side; it then states each side's true number of images.
struct SynthesisTally {
  std::string id;
  std::string question;
  std::vector<SynthesisImage> yes;
  std::vector<SynthesisImage> no;
  std::uint32_t unclear = 0;  // images answered "unclear"
  std::optional<SynthesisRuling> ruling;
  // In a condensed request: every image answered yes, and no (written beside the lists).
  std::optional<std::uint32_t> yesCount;
  std::optional<std::uint32_t> noCount;
  friend bool operator==(const SynthesisTally&, const SynthesisTally&) = default;
};

struct SynthesisObservation {
  std::string series;
  std::uint32_t slice = 0;
  std::string text;
  friend bool operator==(const SynthesisObservation&, const SynthesisObservation&) = default;
};

struct SynthesisRequest {
  std::string instruction;
  std::string plan;
  std::string summary;
  std::vector<SynthesisTally> tallies;  // one per checklist question
  std::vector<SynthesisObservation> observations;
  friend bool operator==(const SynthesisRequest&, const SynthesisRequest&) = default;
};

struct ReviewReportObservation {
  std::string series;
  std::uint32_t slice = 0;
  std::string window;  // the observation's window name
  std::string text;
  friend bool operator==(const ReviewReportObservation&, const ReviewReportObservation&) = default;
};

struct ReviewReportMeasurement {
  std::string series;
  std::uint32_t slice = 0;
  std::string label;
  MeasureKind kind = MeasureKind::length;
  double value = 0;
  std::string unit;
  friend bool operator==(const ReviewReportMeasurement&, const ReviewReportMeasurement&) = default;
};

struct ReviewReportRequest {
  std::string instruction;
  std::string plan;
  std::string summary;
  std::vector<ReviewSeries> series;
  std::vector<ReviewReportObservation> observations;
  std::vector<ReviewReportMeasurement> measurements;
  std::uint32_t markCount = 0;
  std::string verdict;  // impression, confidence, disagreements and rulings, as one text
  friend bool operator==(const ReviewReportRequest&, const ReviewReportRequest&) = default;
};

// A caliper check in its model-text form.
struct MeasureRequestText {
  std::string label;
  MeasureKind kind = MeasureKind::length;
  std::string series;
  std::string modality;
  std::uint32_t slice = 0;
  std::optional<CaptureOrientation> orientation;
  std::vector<ReviewPoint> previous;  // the caliper's end points on the crop
  MeasureMode mode = MeasureMode::locate;
  friend bool operator==(const MeasureRequestText&, const MeasureRequestText&) = default;
};

// The same check in its transfer form, with the crop.
struct MeasureRequest : MeasureRequestText {
  std::string data;  // the crop's PNG in base64
  friend bool operator==(const MeasureRequest&, const MeasureRequest&) = default;
};

// Writes a point of a request in the compact number form.
using CompactPointCodec = json::FixedArrayCodec<json::CompactNumber, 2>;

// ---- the model texts ----
std::string serialize_review_plan_request(const ReviewPlanRequest& request);
std::string serialize_batch_review_text(const BatchReviewText& text);
std::string serialize_review_image_entry(const CaptureHeader& header);
std::string serialize_recheck_text(const RecheckText& text);
std::string serialize_synthesis_request(const SynthesisRequest& request);
// The text form: the keys of the transfer form without `data`.
std::string serialize_measure_request(const MeasureRequest& request);
// The transfer form of a batch, to be measured against its limit.
std::string serialize_batch_review_request(const BatchReviewRequest& request);

// ---- byte limits ----

// How large one kind of request text may be, what the scan review says when it is
// larger, and the name of the answer schema sent with it.
struct RequestLimit {
  std::size_t bytes;
  std::string_view refusal;
  std::string_view answer_format;
};

inline constexpr RequestLimit plan_request_limit{200'000, "Invalid review plan request.",
                                                 "scan_review_plan"};
// Measured on the transfer form (`BatchReviewRequest`).
inline constexpr RequestLimit batch_request_limit{
    16'000'000,
    "This batch exceeds the transfer limit. Choose a single window and start a new review.",
    "scan_review_batch"};
// Measured on the transfer form (`AdjudicationRequest`).
inline constexpr RequestLimit recheck_request_limit{16'000'000, "Invalid review check request.",
                                                    "scan_review_adjudication"};
inline constexpr RequestLimit impression_request_limit{
    8'000'000, "Invalid review impression request.", "scan_review_synthesis"};
// Measured on the transfer form (`MeasureRequest` with its data).
inline constexpr RequestLimit measure_request_limit{6'000'000, "Invalid measurement request.",
                                                    "scan_review_measure"};
inline constexpr RequestLimit report_request_limit{4'000'000, "Invalid review report request.",
                                                   "scan_review_report"};

// The compact JSON of `request` (a transfer form for the batch, re-check and caliper
// requests), or the limit's refusal when it is longer than the limit; a text exactly at
// the limit passes.
template <class T>
std::expected<std::string, std::string> write_within_limit(const T& request,
                                                           const RequestLimit& limit) {
  std::string text = json::to_json(request);
  if (text.size() > limit.bytes) return std::unexpected(std::string(limit.refusal));
  return text;
}

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct EnumNames<scan_review::MeasureMode> {
  static constexpr std::array<std::string_view, 3> names{"locate", "refine", "verify"};
};

template <>
struct Record<scan_review::ReviewSeries> {
  using R = scan_review::ReviewSeries;
  static constexpr std::string_view name = "ReviewSeries";
  static constexpr auto fields = std::tuple{
      field("alias", &R::alias), field("modality", &R::modality), field("images", &R::images)};
};

template <>
struct Record<scan_review::ReviewPlanRequest> {
  using R = scan_review::ReviewPlanRequest;
  static constexpr std::string_view name = "ReviewPlanRequest";
  static constexpr auto fields = std::tuple{
      field("instruction", &R::instruction), field("scope", &R::scope),
      field("windows", &R::windows), field("mark", &R::mark), field("series", &R::series)};
};

template <>
struct Record<scan_review::CaptureWindow> {
  using R = scan_review::CaptureWindow;
  static constexpr std::string_view name = "CaptureWindow";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field<CompactNumber>("width", &R::width),
                 field<CompactNumber>("center", &R::center)};
};

template <>
struct Record<scan_review::CaptureOrientation> {
  using R = scan_review::CaptureOrientation;
  static constexpr std::string_view name = "CaptureOrientation";
  static constexpr auto fields = std::tuple{field("left", &R::left), field("right", &R::right),
                                            field("top", &R::top), field("bottom", &R::bottom)};
};

}  // namespace lumivane::json

namespace lumivane::scan_review {

// The fields of a capture's description, shared by the capture records and the header.
inline constexpr auto capture_description_fields = [] {
  using R = CaptureDescription;
  return std::tuple{json::field("captureId", &R::captureId),
                    json::field("series", &R::series),
                    json::field("modality", &R::modality),
                    json::field("slice", &R::slice),
                    json::field("count", &R::count),
                    json::field("window", &R::window),
                    json::optional("orientation", &R::orientation, json::omit_when_absent)};
}();

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct Record<scan_review::ReviewCapture> {
  using R = scan_review::ReviewCapture;
  static constexpr std::string_view name = "ReviewCapture";
  static constexpr auto fields =
      std::tuple_cat(scan_review::capture_description_fields, std::tuple{field("data", &R::data)});
};

template <>
struct Record<scan_review::AdjudicationImage> {
  using R = scan_review::AdjudicationImage;
  static constexpr std::string_view name = "AdjudicationImage";
  static constexpr auto fields = std::tuple_cat(
      Record<scan_review::ReviewCapture>::fields,
      std::tuple{field("priorAnswer", &R::priorAnswer), field("priorNote", &R::priorNote)});
};

template <>
struct Record<scan_review::CaptureHeader> {
  using R = scan_review::CaptureHeader;
  static constexpr std::string_view name = "CaptureHeader";
  static constexpr auto fields =
      std::tuple_cat(scan_review::capture_description_fields,
                     std::tuple{optional("priorAnswer", &R::priorAnswer, omit_when_absent),
                                optional("priorNote", &R::priorNote, omit_when_absent)});
};

template <>
struct Record<scan_review::BatchReviewRequest> {
  using R = scan_review::BatchReviewRequest;
  static constexpr std::string_view name = "BatchReviewRequest";
  static constexpr auto fields = std::tuple{field("instruction", &R::instruction),
                                            field("mark", &R::mark),
                                            field("measure", &R::measure),
                                            field("previousSummary", &R::previousSummary),
                                            field("plan", &R::plan),
                                            field("checklist", &R::checklist),
                                            field("completed", &R::completed),
                                            field("total", &R::total),
                                            field("images", &R::images)};
};

template <>
struct Record<scan_review::BatchReviewText> {
  using R = scan_review::BatchReviewText;
  static constexpr std::string_view name = "BatchReviewText";
  static constexpr auto fields =
      std::tuple{field("instruction", &R::instruction),
                 field("reviewPlan", &R::reviewPlan),
                 field("checklist", &R::checklist),
                 field("markingEnabled", &R::markingEnabled),
                 field("measuringEnabled", &R::measuringEnabled),
                 field("previousSummary", &R::previousSummary),
                 field("imagesProcessedBeforeBatch", &R::imagesProcessedBeforeBatch),
                 field("totalImages", &R::totalImages)};
};

template <>
struct Record<scan_review::RecheckText> {
  using R = scan_review::RecheckText;
  static constexpr std::string_view name = "RecheckText";
  static constexpr auto fields =
      std::tuple{field("instruction", &R::instruction), field("question", &R::question)};
};

template <>
struct Record<scan_review::AdjudicationRequest> {
  using R = scan_review::AdjudicationRequest;
  static constexpr std::string_view name = "AdjudicationRequest";
  static constexpr auto fields =
      std::tuple{field("instruction", &R::instruction), field("question", &R::question),
                 field("images", &R::images)};
};

template <>
struct Record<scan_review::SynthesisImage> {
  using R = scan_review::SynthesisImage;
  static constexpr std::string_view name = "SynthesisImage";
  static constexpr auto fields =
      std::tuple{field("series", &R::series), field("slice", &R::slice), field("note", &R::note)};
};

template <>
struct Record<scan_review::SynthesisRuling> {
  using R = scan_review::SynthesisRuling;
  static constexpr std::string_view name = "SynthesisRuling";
  static constexpr auto fields =
      std::tuple{field("answer", &R::answer), field("explanation", &R::explanation)};
};

template <>
struct Record<scan_review::SynthesisTally> {
  using R = scan_review::SynthesisTally;
  static constexpr std::string_view name = "SynthesisTally";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),           field("question", &R::question),
      field("yes", &R::yes),         optional("yesCount", &R::yesCount, omit_when_absent),
      field("no", &R::no),           optional("noCount", &R::noCount, omit_when_absent),
      field("unclear", &R::unclear), field("ruling", &R::ruling)};
};

template <>
struct Record<scan_review::SynthesisObservation> {
  using R = scan_review::SynthesisObservation;
  static constexpr std::string_view name = "SynthesisObservation";
  static constexpr auto fields =
      std::tuple{field("series", &R::series), field("slice", &R::slice), field("text", &R::text)};
};

template <>
struct Record<scan_review::SynthesisRequest> {
  using R = scan_review::SynthesisRequest;
  static constexpr std::string_view name = "SynthesisRequest";
  static constexpr auto fields = std::tuple{
      field("instruction", &R::instruction), field("plan", &R::plan), field("summary", &R::summary),
      field("tallies", &R::tallies), field("observations", &R::observations)};
};

template <>
struct Record<scan_review::ReviewReportObservation> {
  using R = scan_review::ReviewReportObservation;
  static constexpr std::string_view name = "ReviewReportObservation";
  static constexpr auto fields = std::tuple{field("series", &R::series), field("slice", &R::slice),
                                            field("window", &R::window), field("text", &R::text)};
};

template <>
struct Record<scan_review::ReviewReportMeasurement> {
  using R = scan_review::ReviewReportMeasurement;
  static constexpr std::string_view name = "ReviewReportMeasurement";
  static constexpr auto fields = std::tuple{field("series", &R::series),
                                            field("slice", &R::slice),
                                            field("label", &R::label),
                                            field("kind", &R::kind),
                                            field<CompactNumber>("value", &R::value),
                                            field("unit", &R::unit)};
};

template <>
struct Record<scan_review::ReviewReportRequest> {
  using R = scan_review::ReviewReportRequest;
  static constexpr std::string_view name = "ReviewReportRequest";
  static constexpr auto fields =
      std::tuple{field("instruction", &R::instruction),   field("plan", &R::plan),
                 field("summary", &R::summary),           field("series", &R::series),
                 field("observations", &R::observations), field("measurements", &R::measurements),
                 field("markCount", &R::markCount),       field("verdict", &R::verdict)};
};

template <>
struct Record<scan_review::MeasureRequestText> {
  using R = scan_review::MeasureRequestText;
  static constexpr std::string_view name = "MeasureRequest";
  static constexpr auto fields =
      std::tuple{field("label", &R::label),
                 field("kind", &R::kind),
                 field("series", &R::series),
                 field("modality", &R::modality),
                 field("slice", &R::slice),
                 optional("orientation", &R::orientation, omit_when_absent),
                 field<ListCodec<scan_review::CompactPointCodec>>("previous", &R::previous),
                 field("mode", &R::mode)};
};

template <>
struct Record<scan_review::MeasureRequest> {
  using R = scan_review::MeasureRequest;
  static constexpr std::string_view name = "MeasureRequest";
  static constexpr auto fields = std::tuple_cat(Record<scan_review::MeasureRequestText>::fields,
                                                std::tuple{field("data", &R::data)});
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewSeries);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewPlanRequest);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::CaptureWindow);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::CaptureOrientation);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewCapture);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::AdjudicationImage);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::CaptureHeader);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::BatchReviewRequest);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::BatchReviewText);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::RecheckText);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::AdjudicationRequest);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisImage);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisRuling);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisTally);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisObservation);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::SynthesisRequest);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewReportObservation);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewReportMeasurement);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewReportRequest);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::MeasureRequestText);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::MeasureRequest);
