/*
 * Turns a library listing into the first checkpoint of a review and stores it.
 * create_review_checkpoint reads the studies and the saved views, and build_scan_review makes the
 * record from them: it finds the series, names the study's series, expands frames into targets and
 * validates the whole. Nothing is written until the record has passed, and the service and its
 * sink hear of it only after the save succeeded. Errors travel back as Failure values, and the
 * first one ends the work.
 */
#include "core/scan_review/review_start.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/runtime/random_id.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/review_service.h"
#include "core/workspace/workspace_store.h"

namespace lumivane::core::scan_review {

using lumivane::dicom::SeriesSummary;
using lumivane::dicom::StudySummary;
using ::lumivane::scan_review::ReviewScope;
using ::lumivane::scan_review::ReviewState;
using ::lumivane::scan_review::ReviewTarget;
using ::lumivane::scan_review::TargetWindow;

namespace {

constexpr std::string_view kNoSeries = "Open the study or series you want to review.";
constexpr std::string_view kStartFrameMissing = "A source frame is missing.";
// A target names its frame by a number of at most this (the record's limit).
constexpr std::uint32_t kMaxTargetFrame = 2000;
constexpr std::string_view kTooManyFrames =
    "An image of this series has more than 2000 frames, more than a review can take.";

// Both pointers are set or both are null. They point into the list that was searched, which must
// outlive the result.
struct FoundSeries {
  const StudySummary* study = nullptr;
  const SeriesSummary* series = nullptr;
};

FoundSeries find_series_in(std::span<const StudySummary> studies, std::string_view id) {
  for (const StudySummary& study : studies) {
    for (const SeriesSummary& series : study.series) {
      if (series.id == id) return {&study, &series};
    }
  }
  return {};
}

// Whole numbers below 2^53 print without a fraction, so 3.0 gives "3"; the rest are written in
// fixed form, so 2.5 gives "2.5" and a large number gets no exponent.
std::string number_text(double x) {
  if (std::trunc(x) == x && std::fabs(x) < 9007199254740992.0) {
    return std::to_string(static_cast<long long>(x));
  }
  // Fixed notation writes out every zero, so a double can take over 300 characters. to_chars adds
  // no terminator, hence the end pointer below.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

std::optional<TargetWindow> saved_window(const std::optional<workspace::SeriesViews>& views,
                                         const std::string& series_id) {
  if (!views) return std::nullopt;
  const auto found = views->find(series_id);
  if (found == views->end() || !found->second.display) return std::nullopt;
  return TargetWindow{found->second.display->width, found->second.display->center};
}

Failure start_failure(FailureKind kind, std::string_view text) {
  return {kind, std::string(text)};
}

// Appends one target per frame of the series.
std::expected<void, Failure> add_targets(std::vector<ReviewTarget>& targets,
                                         const SeriesSummary& series, const std::string& alias,
                                         const std::optional<TargetWindow>& window) {
  // Checked for all images before any target is added; it also keeps the frame number below within
  // 32 bits.
  for (const auto& instance : series.instances) {
    if (instance.frames > kMaxTargetFrame) {
      return std::unexpected(start_failure(FailureKind::too_large, kTooManyFrames));
    }
  }
  std::size_t image = 0;
  std::uint64_t before = 0;  // frames of the images before `image`
  for (std::uint64_t n = 0; n < series.frameCount; ++n) {
    // Moves on to the image that holds frame n, passing over images with no frames. With images of
    // 2, 0 and 3 frames, n = 2 advances twice: `before` becomes 2, `image` becomes 2, and the
    // target gets frame 1 and slice 3.
    while (image < series.instances.size() && before + series.instances[image].frames <= n) {
      before += series.instances[image].frames;
      ++image;
    }
    // The series claims more frames than its images hold. Targets added so far stay in the vector,
    // so the caller must drop it, as build_scan_review does.
    if (image == series.instances.size()) {
      return std::unexpected(start_failure(FailureKind::invalid_data, kStartFrameMissing));
    }
    const auto& holder = series.instances[image];
    ReviewTarget target;
    target.target = {holder.studyUID, holder.seriesUID, holder.sopUID,
                     static_cast<std::uint32_t>(n - before + 1)};
    target.series = alias;
    target.slice = static_cast<std::uint32_t>(n + 1);
    target.count = static_cast<std::uint32_t>(series.frameCount);
    target.hash = holder.hash;
    target.window = window;
    targets.push_back(std::move(target));
  }
  return {};
}

}  // namespace

// Series numbered 2, 2 and 0 become "Series 2", "Series 2 (2)" and "Series 3": the second name is
// taken, the third uses its place. The place p differs for each series, so no two share a name.
std::map<std::string, std::string> build_series_aliases(const StudySummary& study) {
  std::map<std::string, std::string> aliases;
  std::vector<std::string> earlier;
  for (std::size_t p = 1; p <= study.series.size(); ++p) {
    const double x = study.series[p - 1].number;
    std::string text = "Series " + (x == 0 || std::isnan(x) ? std::to_string(p) : number_text(x));
    bool taken = false;
    for (const std::string& alias : earlier) taken = taken || alias == text;
    std::string alias = taken ? text + " (" + std::to_string(p) + ")" : text;
    earlier.push_back(alias);
    aliases.insert_or_assign(study.series[p - 1].id, std::move(alias));
  }
  return aliases;
}

std::expected<ScanReview, Failure> build_scan_review(
    std::span<const StudySummary> studies, std::string_view series_id,
    const std::optional<workspace::SeriesViews>& saved_views, const ReviewOptions& options) {
  const FoundSeries found = find_series_in(studies, series_id);
  if (!found.series) return std::unexpected(start_failure(FailureKind::invalid_data, kNoSeries));
  // Built over the whole study even when one series is reviewed, so a series has the same name in
  // either scope.
  const auto aliases = build_series_aliases(*found.study);

  ScanReview review;
  for (const SeriesSummary& series : found.study->series) {
    if (options.scope == ReviewScope::series && series.id != series_id) continue;
    const auto alias = aliases.find(series.id);
    auto added =
        add_targets(review.targets, series, alias == aliases.end() ? std::string() : alias->second,
                    saved_window(saved_views, series.id));
    if (!added) return std::unexpected(std::move(added.error()));
    if (options.scope == ReviewScope::series) break;
  }

  auto id = core::runtime::new_uuid_v4();
  if (!id) return std::unexpected(start_failure(FailureKind::internal, id.error()));
  review.id = std::move(*id);
  review.options = options;
  review.createdAt = format_review_time();
  review.updatedAt = review.createdAt;
  review.status = ReviewState::running;
  if (auto valid = ::lumivane::scan_review::validate_scan_review(review); !valid) {
    return std::unexpected(start_failure(FailureKind::invalid_data, valid.error()));
  }
  return review;
}

std::expected<ScanReview, Failure> create_review_checkpoint(ReviewService& service,
                                                            const ReviewOptions& options,
                                                            std::string_view series_id,
                                                            bool replace_previous) {
  core::library::StudyLibrary& library = service.library();
  // One snapshot serves the lookup, the targets and the save, so all three see the same studies;
  // `found` points into it.
  const std::vector<StudySummary> studies = core::library::snapshot_studies(library);
  const FoundSeries found = find_series_in(studies, series_id);
  if (!found.series) return std::unexpected(start_failure(FailureKind::invalid_data, kNoSeries));
  auto views = core::workspace::get_saved_views_kv(library);
  if (!views) return std::unexpected(std::move(views.error()));
  auto review = build_scan_review(studies, series_id, *views, options);
  if (!review) return std::unexpected(std::move(review.error()));

  std::vector<core::library::ItemDelete> earlier;
  // The study is identified through the series' first image, so with no images there is no UID to
  // look up and no earlier items are deleted.
  if (replace_previous && !found.series->instances.empty()) {
    auto items = previous_ai_items(library, found.series->instances.front().studyUID);
    if (!items) return std::unexpected(std::move(items.error()));
    earlier = std::move(*items);
  }
  if (auto saved =
          save_review_checkpoint(library, studies, *review, std::nullopt, std::nullopt, earlier);
      !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // After the save only: a failed save leaves the service's copy and the sink untouched.
  service.remember_saved(*review);
  service.events().workspace_changed();
  return review;
}

}  // namespace lumivane::core::scan_review
