#pragma once

// The one model request of the caliper refinement: a picture (a zoomed crop or a whole
// capture), a finding's label, its kind and two end points, with a mode: find the
// structure ("locate"), re-place the ends on its edges ("refine") or confirm a caliper
// drawn on the picture ("verify").

#include <string>
#include <string_view>

#include "core/scan_review/review_api.h"

namespace lumivane::core::scan_review {

std::string_view measure_prompt();
json::Value measure_answer_schema();
core::ai::ResponsesRequest build_measure_request_body(
    std::string_view model, const ::lumivane::scan_review::MeasureRequest& request);
// One caliper check with the chosen model.
core::runtime::Task<StepResult<::lumivane::scan_review::ReviewMeasureResult>> measure_on_crop(
    core::ai::ModelClientHandle client, std::string model,
    ::lumivane::scan_review::MeasureRequest request, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
