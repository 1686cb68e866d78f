#pragma once

// The verdict of a review: each checklist question tallied over every image, the
// questions on which images disagree re-checked on a spread sample of both sides by the
// chosen model, then the impression written from the tallies, the rulings and every
// observation. A review of any length gets its verdict: an impression request too large
// for its limits is condensed to fit (empty observations left out, long lists thinned
// evenly within each series) rather than refused on every resume.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_review/review_api.h"
#include "core/scan_review/review_captures.h"
#include "protocol/scan_review/checkpoint.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ScanReview;

namespace sr_types = ::lumivane::scan_review;

// One image counted for a question, with the answer's note.
struct TallyImage {
  ImageReference target;
  sr_types::SynthesisImage image;  // series alias, 1-based number, note
};

struct ChecklistTally {
  std::string id;
  std::string question;
  std::vector<TallyImage> yes;  // in review order
  std::vector<TallyImage> no;
  std::uint32_t unclear = 0;  // unclear answers, one a display window
  // The images answered only unclear: the unit of `yes` and `no`.
  std::uint32_t unclear_images = 0;
};

// Per question: an image's first yes or no decides its side; unclear answers are
// counted each time and never decide, and an image no answer decided counts once among
// the unclear images.
std::vector<ChecklistTally> tally_checklist_answers(
    std::span<const sr_types::ChecklistItem> checklist,
    std::span<const sr_types::ReviewBatch> batches);

// At most `k` entries spread evenly over `list`: the first and the last among them.
template <class T>
std::vector<T> pick_spread_sample(std::span<const T> list, std::size_t k) {
  if (list.size() <= k) return std::vector<T>(list.begin(), list.end());
  std::vector<T> out;
  for (std::size_t i = 0; i < k; ++i) {
    const double at = k == 1 ? 0.0
                             : static_cast<double>(i) * static_cast<double>(list.size() - 1) /
                                       static_cast<double>(k - 1) +
                                   0.5;
    out.push_back(list[at > 0 ? static_cast<std::size_t>(at) : 0]);
  }
  return out;
}

// At most `k` entries of `list`, in its order, shared among its series (`series`) so
// that none vanishes: a series with fewer entries than an even share keeps them all and
// the rest is split among the others; each series' share is spread evenly over it.
template <class T>
std::vector<T> pick_spread_by_series(std::span<const T> list, std::size_t k) {
  if (list.size() <= k) return std::vector<T>(list.begin(), list.end());
  // The entries' places, by series in the order they first appear.
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string_view series = list[i].series;
    auto group = std::ranges::find(groups, series, &decltype(groups)::value_type::first);
    if (group == groups.end()) {
      groups.emplace_back(series, std::vector<std::size_t>{});
      group = std::prev(groups.end());
    }
    group->second.push_back(i);
  }
  std::vector<std::size_t> smallest_first(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) smallest_first[g] = g;
  std::ranges::stable_sort(smallest_first, {},
                           [&](std::size_t g) { return groups[g].second.size(); });
  std::vector<bool> chosen(list.size());
  std::size_t left = k;
  for (std::size_t n = 0; n < smallest_first.size(); ++n) {
    const auto& places = groups[smallest_first[n]].second;
    const std::size_t share = std::min(places.size(), left / (smallest_first.size() - n));
    left -= share;
    for (const std::size_t i : pick_spread_sample(std::span<const std::size_t>(places), share))
      chosen[i] = true;
  }
  std::vector<T> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (chosen[i]) out.push_back(list[i]);
  return out;
}

// The capture as a request sends it.
sr_types::ReviewCapture request_capture(const ReviewCapture& capture);

// What the verdict asks of the renderer and the model.
class ReviewVerdictSteps {
 public:
  virtual ~ReviewVerdictSteps() = default;
  virtual core::runtime::Task<StepResult<std::vector<ReviewCapture>>> render_sample(
      std::vector<sr_types::ReviewTarget> targets, core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<sr_types::ReviewAdjudication>> recheck(
      sr_types::AdjudicationRequest request, core::runtime::StopFlag stop) = 0;
  virtual core::runtime::Task<StepResult<sr_types::ReviewSynthesis>> impression(
      sr_types::SynthesisRequest request, core::runtime::StopFlag stop) = 0;
  virtual void set_phase(std::string phase) = 0;
};

// ---- the re-check ----

std::string_view recheck_prompt();
json::Value adjudication_answer_schema();
core::ai::ResponsesRequest build_adjudication_request(std::string_view model,
                                                      const sr_types::AdjudicationRequest& request);
// One re-check; a `bestCaptureId` that names none of the sent captures comes back null.
core::runtime::Task<StepResult<sr_types::ReviewAdjudication>> recheck_disagreement(
    core::ai::ModelClientHandle client, std::string model, sr_types::AdjudicationRequest request,
    core::runtime::StopFlag stop);

// ---- the impression ----

std::string_view impression_prompt();
json::Value synthesis_answer_schema();
core::ai::ResponsesRequest build_synthesis_request(std::string_view model,
                                                   const sr_types::SynthesisRequest& request);
// Whether the request passes its checks within its byte limit, as it stands.
bool impression_request_fits(const sr_types::SynthesisRequest& request);
// Fits the request to its checks and its byte limit; one that fits is left whole. Else
// each tally states its true numbers of yes and no images (`yesCount`, `noCount`), empty
// observations go first, then each side of a tally and the observations are thinned
// evenly, halving until the text fits.
void condense_impression_request(sr_types::SynthesisRequest& request);
// One impression; only answers to the request's questions are kept.
core::runtime::Task<StepResult<sr_types::ReviewSynthesis>> write_review_impression(
    core::ai::ModelClientHandle client, std::string model, sr_types::SynthesisRequest request,
    core::runtime::StopFlag stop);

// The re-checked questions' answers, by checklist id, in checklist order.
using Rulings = std::vector<std::pair<std::string, sr_types::ReviewAdjudication>>;

// The tallies as the impression request sends them: every question, disputed or not,
// with its ruling when it has one.
std::vector<sr_types::SynthesisImage> copy_tally_images(std::span<const TallyImage> images);
std::vector<sr_types::SynthesisTally> build_synthesis_tallies(
    std::span<const ChecklistTally> tallies, const Rulings& rulings);

// Per tally: the model's first answer for its id, else the ruling's answer, else
// unclear; the ruling's explanation either way.
std::vector<sr_types::VerdictAnswer> build_verdict_answers(
    std::span<const ChecklistTally> tallies, std::span<const sr_types::SynthesisAnswer> answers,
    const Rulings& rulings);

// The whole verdict of `review`.
core::runtime::Task<StepResult<sr_types::ReviewVerdict>> synthesize_verdict(
    ReviewVerdictSteps& steps, ScanReview review, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
