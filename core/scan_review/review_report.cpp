/*
 * Drafts the written report from a finished review. The checkpoint's observations, measurements,
 * mark count and verdict are gathered into one request, which is condensed step by step when it
 * does not fit, then checked, serialized and sent. Condensing works on the request alone and
 * leaves the checkpoint as it was, and it does not promise a fit, so draft_review_report checks
 * again afterwards. The verdict is turned to text in two forms, a short one at first and one with
 * full image counts once observations may be dropped.
 */
#include "core/scan_review/review_report.h"

#include <algorithm>
#include <utility>

#include "core/scan_review/apply_batch.h"
#include "core/scan_review/review_plan.h"
#include "core/scan_review/review_verdict.h"
#include "protocol/scan_review/request_checks.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using json::Value;

namespace {

// Upper bounds for the first round of thinning only; condense_report_request halves them from here
// until the request is small enough.
constexpr std::size_t kReportObservationLimit = 4000;
constexpr std::size_t kReportMeasurementLimit = 1000;

std::string_view answer_word(sr::CheckAnswer answer) {
  // The enumerator's value is the index, so the names must stand in the order of the enumerators.
  return json::EnumNames<sr::CheckAnswer>::names[static_cast<std::size_t>(answer)];
}

}  // namespace

// Gives one impression line, then one line per checklist answer. Without a verdict the text is
// empty. A ruling brings the yes and no counts with it in either mode; answers without one show
// counts only under every_answer.
std::string format_verdict_text(const std::optional<sr::ReviewVerdict>& verdict,
                                VerdictCounts counts, std::span<const ChecklistTally> tallies) {
  if (!verdict) return {};
  std::string text =
      "Impression (" +
      std::string(
          json::EnumNames<sr::Confidence>::names[static_cast<std::size_t>(verdict->confidence)]) +
      " confidence): " + verdict->impression;
  for (const auto& answer : verdict->answers) {
    std::string line =
        answer.question + " " + std::string(answer_word(answer.answer)) + ": " + answer.basis;
    // Yes and no come from the answer's own image lists, while the unclear number has to be looked
    // up in the tallies.
    const std::string yes = std::to_string(answer.yes.size()),
                      no = std::to_string(answer.no.size());
    // Unclear images as the answer's tally counts them; none is stated without a tally.
    std::string unclear;
    // Matched by question id, which is why number_checklist must have made the ids distinct.
    const auto tally = std::ranges::find(tallies, answer.id, &ChecklistTally::id);
    if (counts == VerdictCounts::every_answer && tally != tallies.end())
      unclear = ", unclear on " + std::to_string(tally->unclear_images);
    std::string counted;
    // With yes on 3 images, no on 2 and unclear on 1, a ruling gives "Images disagreed (yes on 3,
    // no on 2, unclear on 1); ruling: ..."; without one, every_answer gives "Images: yes on 3, no
    // on 2, unclear on 1."
    if (answer.ruling) {
      counted = "Images disagreed (yes on " + yes + ", no on " + no + unclear +
                "); ruling: " + *answer.ruling;
    } else if (counts == VerdictCounts::every_answer) {
      counted = "Images: yes on " + yes + ", no on " + no + unclear + ".";
    }
    // An empty basis leaves the line ending in its blank already.
    if (!counted.empty()) line += (line.ends_with(' ') ? "" : " ") + counted;
    text += "\n" + line;
  }
  return cut_to_utf16_units(text, 6000);
}

sr::ReviewReportRequest build_review_report_request(
    std::span<const lumivane::dicom::StudySummary> studies, const ScanReview& checkpoint) {
  sr::ReviewReportRequest request;
  request.instruction = checkpoint.options.instruction;
  request.plan = checkpoint.plan;
  request.summary = checkpoint.summary;
  request.series = collect_review_series(studies, checkpoint.targets);
  // Batches are walked in their stored order and nothing is filtered or shortened here; that is
  // left to condense_report_request.
  for (const auto& batch : checkpoint.batches) {
    for (const auto& o : batch.observations) {
      request.observations.push_back({o.series, o.slice, o.window, o.text});
    }
    for (const auto& m : batch.measurements) {
      request.measurements.push_back({m.series, m.slice, m.label, m.kind, m.value, m.unit});
    }
    // Marks reach the model only as a total, one for each annotation id over all batches.
    request.markCount += static_cast<std::uint32_t>(batch.annotationIds.size());
  }
  // The short form, without a tally: at this point the request still carries every observation, so
  // plain counts are not spelled out.
  request.verdict = format_verdict_text(checkpoint.verdict);
  return request;
}

// Fitting means both passing validation and staying within the size limit. Validation runs first,
// so the size is taken from the trimmed texts.
bool report_request_fits(const sr::ReviewReportRequest& request) {
  sr::ReviewReportRequest checked = request;  // the check trims its texts in place
  return sr::validate_report_request(checked) &&
         sr::write_within_limit(checked, sr::report_request_limit).has_value();
}

// Gives up as little as it can: a request that fits is left untouched, then empty observations go,
// and only then are observations and measurements thinned. Instruction, plan, summary and series
// are never shortened, so the result may still be too large.
void condense_report_request(sr::ReviewReportRequest& request,
                             const std::optional<sr::ReviewVerdict>& verdict,
                             std::span<const ChecklistTally> tallies) {
  if (report_request_fits(request)) return;
  // The model sees only some of the observations: the verdict states every answer's true
  // numbers of images.
  if (verdict) request.verdict = format_verdict_text(verdict, VerdictCounts::every_answer, tallies);
  std::erase_if(request.observations,
                [](const sr::ReviewReportObservation& o) { return o.text.empty(); });
  if (report_request_fits(request)) return;
  // Full copies, so that each round picks afresh from the whole review; picking from an already
  // thinned list would compound the gaps.
  const auto observations = request.observations;
  const auto measurements = request.measurements;
  const auto thin = [&](std::size_t o, std::size_t m) {
    request.observations =
        pick_spread_by_series(std::span<const sr::ReviewReportObservation>(observations), o);
    request.measurements =
        pick_spread_by_series(std::span<const sr::ReviewReportMeasurement>(measurements), m);
  };
  std::size_t o = kReportObservationLimit, m = kReportMeasurementLimit;
  thin(o, m);
  // Only the size is tested here, since thinning cannot mend a text that fails validation. The
  // loop must end: 4000 reaches 0 after twelve halvings and 1000 after ten (1000, 500, 250, 125,
  // 62, 31, 15, 7, 3, 1, 0), so measurements run out before observations do.
  while ((o > 0 || m > 0) && json::to_json(request).size() > sr::report_request_limit.bytes) {
    o /= 2;
    m /= 2;
    thin(o, m);
  }
}

std::string_view report_prompt() {
  // Static for the same reason as the plan prompt: the caller receives a view into it.
  static const std::string prompt =
      "You are the AI assistant drafting a radiology-style report in Lumivane from a completed "
      "image-by-image review.\n"
      "You receive the user's instruction, the review plan, the running summary, the series "
      "list, every saved per-image observation (series alias, image number, window, text) and "
      "every saved measurement (series, image number, label, kind, value, unit), plus the number "
      "of marks placed.\n"
      "Where measurements of the same finding conflict, report the largest well-placed one and "
      "omit the rest; never comment on labelling, record-keeping or the review process. Series "
      "names are as given.\n"
      "Write the draft in Markdown with these sections: **Technique** (modality, series, image "
      "counts, windows used, named exactly as given), **Findings** (organized by region or "
      "series; consolidate repeated observations across adjacent images into one finding with an "
      "image range such as \"images 12\u201316\"; include every measurement with its value and "
      "unit next to the finding it belongs to; state pertinent negatives that the observations "
      "support), **Measurements** (a short list of all measurements with image numbers), and "
      "**Impression** (numbered, most important first, with confidence stated plainly).\n"
      "When a verdict is supplied it was decided from every image's answers, with disagreements "
      "re-checked by a stronger model: the Impression must state its conclusion and the Findings "
      "must not contradict it or its checklist answers. Earlier observations that the verdict "
      "overruled are not findings.\n"
      "Use only what the observations and measurements support. Do not invent findings, do not "
      "add disclaimers, and do not mention that an AI wrote it. Respond only in the required "
      "JSON structure.";
  return prompt;
}

Value report_answer_schema() {
  return answer_schema(
      closed_object_schema(object({{"report", string_schema(30000)}}), {"report"}));
}

core::runtime::Task<StepResult<std::string>> draft_review_report(
    core::ai::ModelClientHandle client, std::string model, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, core::runtime::StopFlag stop) {
  sr::ReviewReportRequest request = build_review_report_request(studies, checkpoint);
  // The tallies are computed from all batches of the checkpoint, so the counts in the verdict stay
  // true for the whole review even when the request keeps only part of it.
  condense_report_request(request, checkpoint.verdict,
                          tally_checklist_answers(checkpoint.checklist, checkpoint.batches));
  // The earlier fit checks trimmed only a copy. This call trims the request itself, so it must
  // come before the text is written.
  if (!sr::validate_report_request(request))
    co_return std::unexpected(request_refused(sr::report_request_limit));
  auto text = sr::write_within_limit(request, sr::report_request_limit);
  if (!text) co_return std::unexpected(request_refused(sr::report_request_limit));
  // Longer than the limit, or empty: the step's own sentence.
  const auto usable = [](const sr::ReviewReport& report) -> sr::Validation {
    // The length check trims its argument, so it gets a copy; the report is returned with the
    // whitespace the model gave it.
    std::string trimmed = report.report;
    if (!sr::is_review_report_within_limit(report) ||
        !sr::trim_and_check_text(trimmed, sr::max_review_report_units, "report")) {
      // Replaces the check's own message, so an empty and an overlong report both end in the same
      // sentence.
      return std::unexpected(std::string(sr::report_answer_failure));
    }
    return {};
  };
  auto asking = ask_review_model<sr::ReviewReport>(
      client,
      common_review_request(model, report_prompt(), Value(std::move(*text)),
                            sr::report_request_limit.answer_format, report_answer_schema(),
                            "medium", 8000),
      stop, std::chrono::seconds(140), std::string(sr::report_answer_failure),
      sr::read_review_report_json, usable);
  auto report = co_await asking;
  if (!report) co_return std::unexpected(std::move(report.error()));
  co_return std::move(report->report);
}

}  // namespace lumivane::core::scan_review
