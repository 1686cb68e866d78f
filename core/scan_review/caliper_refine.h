#pragma once

// The calipers of a review checked again on zoomed crops. Each unrefined measurement
// (at most 12 a run) is re-placed by the model on a crop with a coordinate grid
// ("refine"), drawn and confirmed ("verify"), and kept with its new ends or dropped;
// findings that lost their measurement, and the review's marks that name a finding, are
// then looked for on the whole image ("locate") and measured the same way.
//
// A check that fails (a rate limit, a time-out) is no answer: the measurement stays as
// the batch made it and is left unrefined, so a later run of the review before its
// verdict (a resume after a pause or a failed verdict) checks it again. Once the verdict
// is made the calipers stay as they are, and a finished review is not resumed for them:
// a provider that keeps refusing would keep the review unfinished for ever.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/scan_review/caliper_check.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/mark_geometry.h"
#include "core/scan_review/review_api.h"
#include "core/scan_review/review_captures.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/text/regex.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ScanReview;

struct RefineOutcome {
  ScanReview checkpoint;
  BatchItems items;  // the annotations re-placed or located, and those to remove
};

// What the refinement asks of the renderer, the model and the page.
class ReviewMeasureSteps {
 public:
  virtual ~ReviewMeasureSteps() = default;
  virtual core::runtime::Task<StepResult<::lumivane::scan_review::ReviewMeasureResult>> measure(
      ::lumivane::scan_review::MeasureRequest request, core::runtime::StopFlag stop) = 0;
  virtual void follow(const ImageReference& image) = 0;
  // The frame three times larger than its whole-frame fit, `center` on the canvas centre.
  virtual core::runtime::Task<StepResult<ZoomedCapture>> render_refine_crop(
      lumivane::dicom::SeriesSummary series, std::uint64_t frame_index,
      std::optional<TargetWindow> window, Vec3 center, core::runtime::StopFlag stop) = 0;
  // The frame as a batch captures it in one window.
  virtual core::runtime::Task<StepResult<std::vector<ReviewCapture>>> render_whole(
      lumivane::dicom::SeriesSummary series, std::uint64_t frame_index, std::string alias,
      std::optional<TargetWindow> window, core::runtime::StopFlag stop) = 0;
};

// ---- the refinement ----

// The canvas position of patient-space point `p` on `capture`.
CanvasPoint project_to_capture(const Vec3& p, const CaptureGeometry& capture);
// A caliper's ends on `capture`, clamped to the canvas: a length's two points; for an
// ellipse the corners of the box around all its points as the capture shows them, so a
// box drawn on any plane keeps its extent.
std::vector<CanvasPoint> caliper_ends_on(const Annotation& annotation,
                                         ::lumivane::scan_review::MeasureKind kind,
                                         const CaptureGeometry& capture);
// The words of a finding worth looking for, compiled once.
const text::Regex& finding_words_regex();
// Whether a label names a finding worth looking for (mass, nodule, lesion, node,
// collection, tumour).
bool names_a_finding(std::string_view label);

core::runtime::Task<StepResult<RefineOutcome>> refine_measurements(
    ReviewMeasureSteps& steps, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, std::vector<Annotation> annotations,
    core::runtime::StopFlag stop);

}  // namespace lumivane::core::scan_review
