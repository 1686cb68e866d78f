#pragma once

// The one model request of the caliper refinement: a picture (a zoomed crop or a whole
// capture), a finding's label, its kind and two end points, with a mode: find the
// structure ("locate"), re-place the ends on its edges ("refine") or confirm a caliper
// drawn on the picture ("verify").

#include <string>
#include <string_view>
#include <vector>

#include "core/scan_review/review_api.h"

namespace lumivane::core::scan_review {

// A check of `base`'s finding (its series, modality, image, kind and edge letters) with
// this call's label, end points, mode and picture.
::lumivane::scan_review::MeasureRequest build_measure_request(
    const ::lumivane::scan_review::MeasureRequest& base, std::string label,
    std::vector<::lumivane::scan_review::ReviewPoint> previous,
    ::lumivane::scan_review::MeasureMode mode, std::string data);

std::string_view measure_prompt();
json::Value measure_answer_schema();
core::ai::ResponsesRequest build_measure_model_request(
    std::string_view model, const ::lumivane::scan_review::MeasureRequest& request);
// One caliper check with the chosen model.
core::runtime::Task<StepResult<::lumivane::scan_review::ReviewMeasureResult>> measure_on_crop(
    core::ai::ModelClientHandle client, std::string model,
    ::lumivane::scan_review::MeasureRequest request, core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
