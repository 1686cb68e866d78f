#pragma once

// The first model step of a review: the user's instruction, the options and the series
// under review turned into a plan (one text the batches follow) and a checklist of up to
// six yes/no questions that every batch answers and the verdict settles.

#include <span>
#include <string>
#include <vector>

#include "core/scan_review/review_api.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/scan_review/checkpoint.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ScanReview;

using ::lumivane::scan_review::ChecklistItem;
using ::lumivane::scan_review::ReviewSeries;

struct PlanOutcome {
  std::string plan;  // at most 3000 UTF-16 units
  std::vector<ChecklistItem> checklist;
};

// Each series of the targets once, in the order of its first target: the alias, the
// library series' modality ("Other" when unknown) and the target's image count.
std::vector<ReviewSeries> collect_review_series(
    std::span<const lumivane::dicom::StudySummary> studies,
    std::span<const ::lumivane::scan_review::ReviewTarget> targets);

std::string_view plan_review_prompt();
json::Value plan_answer_schema();
core::ai::ResponsesRequest build_review_plan_request(
    std::string_view model, const ::lumivane::scan_review::ReviewPlanRequest& request);

// Focus, look-for list (when any), marking and reviewer instructions, one a line, cut to
// 3000 units.
std::string format_review_plan_text(const ::lumivane::scan_review::ReviewPlan& plan);

// Gives the questions the ids q1, q2, ... in their order, so that two questions that
// came back under one id do not share their answers in the tally.
void number_checklist(std::vector<ChecklistItem>& checklist);

// The plan step over `client` with the chosen model; the series list from `studies`.
core::runtime::Task<StepResult<PlanOutcome>> plan_review(
    core::ai::ModelClientHandle client, std::string model, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
