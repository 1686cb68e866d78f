#pragma once

// The checks of what the scan review sends to its review model and of the answers that
// come back, before either is used. They bound what a model is asked to read (texts,
// image counts, image sizes) and what it may write into the checkpoint. Each follows the
// shared rules of rules.h: the first failure in a fixed order, as "Invalid <label>.";
// required texts are trimmed in place.

#include <span>

#include "protocol/scan_review/answers.h"
#include "protocol/scan_review/requests.h"
#include "protocol/scan_review/rules.h"

namespace lumivane::scan_review {

// Each of `left`, `right`, `top` and `bottom` at most 4 units (label "orientation").
Validation validate_orientation_labels(const CaptureOrientation& orientation);

// One captured image: its id, alias, modality, numbers, window, orientation letters and
// the base64 PNG. A re-check's images are checked the same way.
Validation validate_image_capture(const ReviewCapture& capture);

// Before a batch is sent. Trims the instruction and the checklist questions. Two images
// with the same capture id (compared exactly) fail with "Duplicate image captures.".
Validation validate_batch_review_request(BatchReviewRequest& request);

// Before a caliper is re-checked on a crop: the text fields, exactly two end points
// inside the crop, and the crop.
Validation validate_measure_request(const MeasureRequest& request);

// The series list of the plan and report requests: 1 to 200 entries.
Validation validate_series_list(std::span<const ReviewSeries> series);

// The plan answer. Trims the checklist questions; the ids are not checked for order or
// repetition.
Validation validate_review_plan(ReviewPlan& plan);

// Before a re-check: the instruction and the question (both trimmed in place), 2 to 6
// images, each a valid capture with a prior note of at most 200 units.
Validation validate_adjudication_request(AdjudicationRequest& request);

// A caliper check's answer: exactly two points inside the picture (label "points"),
// then a label of at most 200 units.
Validation validate_measure_result(const ReviewMeasureResult& result);

// The re-check answer. `bestCaptureId` is only length-checked: the caller must confirm
// that it names one of the re-check request's captures before using it.
Validation validate_review_adjudication(const ReviewAdjudication& adjudication);

// Before the impression request. Trims the instruction and the tallies' questions.
Validation validate_synthesis_request(SynthesisRequest& request);

// The impression answer.
Validation validate_review_synthesis(const ReviewSynthesis& synthesis);

// Before the report request. Trims the instruction.
Validation validate_report_request(ReviewReportRequest& request);

}  // namespace lumivane::scan_review
