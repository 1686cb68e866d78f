#pragma once

// How a scan review's state reaches the front end: the progress record (the answer of
// the status command and the payload of the status event) and the status summary that
// the assistant's review tool reads. Both are built from the checkpoint, when there is
// one, and the review service's own state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

struct ReviewProgress {
  bool busy = false;  // a review is running now
  std::string phase;
  std::string error;
  std::uint64_t processed = 0;  // the checkpoint's cursor
  std::uint64_t total = 0;      // the checkpoint's number of targets
  std::optional<ReviewState> state;
  bool finished = false;    // every target reviewed, a verdict, and the report if one was asked
  std::uint64_t marks = 0;  // annotations saved by all batches
  friend bool operator==(const ReviewProgress&, const ReviewProgress&) = default;
};

// One row per verdict answer.
struct ChecklistSummary {
  std::string question;
  CheckAnswer answer = CheckAnswer::unclear;
  std::string basis;
  std::uint64_t yesImages = 0;
  std::uint64_t noImages = 0;
  std::optional<std::string> ruling;
  friend bool operator==(const ChecklistSummary&, const ChecklistSummary&) = default;
};

struct ReviewStatusSummary {
  bool running = false;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  ReviewState status = ReviewState::paused;  // "paused" also when there is no checkpoint
  std::string summary;
  std::string impression;
  std::optional<Confidence> confidence;
  std::vector<ChecklistSummary> checklist;
  std::string error;
  std::uint64_t marks = 0;
  friend bool operator==(const ReviewStatusSummary&, const ReviewStatusSummary&) = default;
};

// `checkpoint` may be null. The service's error text, when not empty, wins over the
// checkpoint's.
ReviewProgress build_review_progress(const ScanReview* checkpoint, bool busy,
                                     std::string_view phase, std::string_view service_error);
ReviewStatusSummary build_review_status_summary(const ScanReview* checkpoint, bool running,
                                                std::string_view service_error);

// Every key always written; absent values as null.
void serialize_review_progress(const ReviewProgress& progress, json::Writer& w);
void serialize_review_status_summary(const ReviewStatusSummary& summary, json::Writer& w);

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct Record<scan_review::ReviewProgress> {
  using R = scan_review::ReviewProgress;
  static constexpr std::string_view name = "ReviewProgress";
  static constexpr auto fields = std::tuple{
      field("busy", &R::busy),           field("phase", &R::phase), field("error", &R::error),
      field("processed", &R::processed), field("total", &R::total), field("state", &R::state),
      field("finished", &R::finished),   field("marks", &R::marks)};
};

template <>
struct Record<scan_review::ChecklistSummary> {
  using R = scan_review::ChecklistSummary;
  static constexpr std::string_view name = "ChecklistSummary";
  static constexpr auto fields =
      std::tuple{field("question", &R::question), field("answer", &R::answer),
                 field("basis", &R::basis),       field("yesImages", &R::yesImages),
                 field("noImages", &R::noImages), field("ruling", &R::ruling)};
};

template <>
struct Record<scan_review::ReviewStatusSummary> {
  using R = scan_review::ReviewStatusSummary;
  static constexpr std::string_view name = "ReviewStatusSummary";
  static constexpr auto fields =
      std::tuple{field("running", &R::running),       field("processed", &R::processed),
                 field("total", &R::total),           field("status", &R::status),
                 field("summary", &R::summary),       field("impression", &R::impression),
                 field("confidence", &R::confidence), field("checklist", &R::checklist),
                 field("error", &R::error),           field("marks", &R::marks)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewProgress);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ChecklistSummary);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewStatusSummary);
