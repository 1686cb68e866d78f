#pragma once

// The report step: everything a review saved (observations, measurements, the number of
// marks, the verdict as text) sent to the chosen model, which drafts a Markdown report.
// Like the impression, a review too large for the request's limits is condensed to fit.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/scan_review/review_api.h"
#include "core/scan_review/review_verdict.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/scan_review/checkpoint.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ScanReview;

// Which answers of the verdict text state their numbers of images.
enum class VerdictCounts { disagreements, every_answer };

// "Impression (<confidence> confidence): ..." then one line per answer, with the
// disagreement and the ruling when there was one; with `every_answer`, every line states
// its numbers of yes, no and unclear images (the unclear ones from the answer's tally in
// `tallies`), a ruling's among them. Single spaces, an empty basis too; cut to 6000
// units. Empty without a verdict.
std::string format_verdict_text(
    const std::optional<::lumivane::scan_review::ReviewVerdict>& verdict,
    VerdictCounts counts = VerdictCounts::disagreements,
    std::span<const ChecklistTally> tallies = {});

::lumivane::scan_review::ReviewReportRequest build_review_report_request(
    std::span<const lumivane::dicom::StudySummary> studies, const ScanReview& checkpoint);

// Whether the request passes its checks within its byte limit, as it stands.
bool report_request_fits(const ::lumivane::scan_review::ReviewReportRequest& request);
// Fits the request to its checks and its byte limit; one that fits is left whole. Else
// the verdict text is written again from `verdict`, when given, with every answer's
// numbers of yes, no and unclear images (`tallies`, the checklist's tallies); empty
// observations go first, then the observations and measurements are thinned evenly,
// halving until the text fits.
void condense_report_request(
    ::lumivane::scan_review::ReviewReportRequest& request,
    const std::optional<::lumivane::scan_review::ReviewVerdict>& verdict = std::nullopt,
    std::span<const ChecklistTally> tallies = {});

std::string_view report_prompt();
json::Value report_answer_schema();

// The report step. An answer whose report is empty fails like an unreadable one: stored,
// it would leave a finished review waiting for its report.
core::runtime::Task<StepResult<std::string>> draft_review_report(
    core::ai::ModelClientHandle client, std::string model, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
