/*
 * Checks the requests and results of the review steps against fixed limits on text length, list
 * size and number range. Each check walks its fields in a set order and returns at the first
 * failure, so the order decides which message the caller sees. Checks that take a non-const
 * reference pass the instruction or questions to a trimming helper, so the caller must go on with
 * that same object, and a refused one may already be partly changed. Limits shared by several
 * messages sit in helpers, among them the image capture, the checklist and the opening request
 * texts.
 */
#include "protocol/scan_review/request_checks.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "protocol/text/base64.h"
#include "protocol/text/utf8.h"

namespace lumivane::scan_review {

namespace {

constexpr std::string_view png_base64_signature = "iVBORw0KGgo";

// The base64 text of a PNG file: 12 to 4,000,000 bytes, the signature's base64 form, then
// base64 characters only. Nothing is decoded.
Validation check_image_data(std::string_view data) {
  // The upper limit counts base64 characters, not image bytes: four characters carry three bytes,
  // so 4,000,000 of them hold at most 3,000,000 bytes of PNG.
  bool ok = data.size() >= 12 && data.size() <= 4'000'000 && data.starts_with(png_base64_signature);
  // Starts after the prefix, which `starts_with` has already matched, and does not run at all when
  // the size or prefix test failed. The first character outside the alphabet ends the scan.
  for (std::size_t i = png_base64_signature.size(); ok && i < data.size(); ++i) {
    ok = text::is_base64_char(data[i]);
  }
  if (!ok) return invalid("image data");
  return {};
}

// `min` sets whether an empty checklist passes: a batch request gives 0 and a plan gives 1. The
// upper limit of six fits the ids "q1" to "q6".
Validation check_checklist(std::vector<ChecklistItem>& checklist, std::size_t min) {
  if (checklist.size() < min || checklist.size() > 6) return invalid("checklist");
  // The reference must stay mutable, because a loop over copies would lose the trimmed questions.
  for (ChecklistItem& item : checklist) {
    if (!is_checklist_id(item.id)) return invalid("checklist id");
    if (auto c = trim_and_check_text(item.question, 200, "checklist question"); !c) return c;
  }
  return {};
}

// Both ends count as inside, so a point on the very edge of the image, such as (0, 1), is
// accepted.
bool in_unit_range(double v) {
  return v >= 0 && v <= 1;  // false for NaN
}

}  // namespace

Validation validate_orientation_labels(const CaptureOrientation& o) {
  // The list holds pointers because an initializer list of strings would copy all four labels.
  for (const std::string* edge : {&o.left, &o.right, &o.top, &o.bottom}) {
    if (auto c = check_optional_text(*edge, 4, "orientation"); !c) return c;
  }
  return {};
}

Validation validate_image_capture(const ReviewCapture& capture) {
  // The id must not be empty, and its length is counted in UTF-16 units: a character outside the
  // Basic Multilingual Plane counts as two, so 50 of them reach the limit of 100.
  const std::size_t id_units = text::utf16_length(capture.captureId);
  if (id_units < 1 || id_units > 100) return invalid("capture id");
  if (auto c = check_optional_text(capture.series, 100, "series alias"); !c) return c;
  if (auto c = check_optional_text(capture.modality, 16, "modality"); !c) return c;
  if (capture.slice == 0 || capture.count == 0) return invalid("image number");
  if (auto c = check_optional_text(capture.window.name, 50, "window name"); !c) return c;
  // Infinity is greater than 0, so the width needs the finiteness test as well as the sign test.
  // The centre may be zero or negative: width 1500 with centre -600 passes, width 0 does not.
  if (!std::isfinite(capture.window.width) || !(capture.window.width > 0) ||
      !std::isfinite(capture.window.center)) {
    return invalid("window");
  }
  if (capture.orientation) {
    if (auto c = validate_orientation_labels(*capture.orientation); !c) return c;
  }
  // The image text comes last, so that its scan of up to four million characters runs only once
  // the short fields have passed.
  return check_image_data(capture.data);
}

Validation validate_batch_review_request(BatchReviewRequest& r) {
  if (auto c = trim_and_check_text(r.instruction, 4000, "review instruction"); !c) return c;
  if (auto c = check_optional_text(r.previousSummary, 6000, "summary"); !c) return c;
  if (auto c = check_optional_text(r.plan, 3000, "plan"); !c) return c;
  if (auto c = check_checklist(r.checklist, 0); !c) return c;
  // `completed` may be 0, as before the first batch, while `total` must be at least 1.
  if (r.completed > 100000 || r.total < 1 || r.total > 100000) return invalid("progress");
  if (r.images.empty() || r.images.size() > 8) return invalid("number of images");
  for (const ReviewCapture& capture : r.images) {
    if (auto c = validate_image_capture(capture); !c) return c;
  }
  // Compares each pair once. With at most eight images that is 28 comparisons, so no set is
  // needed. The size check above must stay ahead of this loop to keep that bound.
  for (std::size_t i = 0; i < r.images.size(); ++i) {
    for (std::size_t j = i + 1; j < r.images.size(); ++j) {
      if (r.images[i].captureId == r.images[j].captureId) {
        return std::unexpected(std::string("Duplicate image captures."));
      }
    }
  }
  return {};
}

Validation validate_measure_request(const MeasureRequest& r) {
  if (auto c = check_optional_text(r.label, 200, "label"); !c) return c;
  if (auto c = check_optional_text(r.series, 100, "series alias"); !c) return c;
  if (auto c = check_optional_text(r.modality, 16, "modality"); !c) return c;
  if (r.slice == 0) return invalid("image number");
  if (r.orientation) {
    if (auto c = validate_orientation_labels(*r.orientation); !c) return c;
  }
  // Starts false unless there are exactly two points, and the loop can only turn it false. An
  // empty list therefore fails although the loop never runs.
  bool points_ok = r.previous.size() == 2;
  for (const ReviewPoint& p : r.previous)
    points_ok = points_ok && in_unit_range(p[0]) && in_unit_range(p[1]);
  if (!points_ok) return invalid("points");
  return check_image_data(r.data);
}

// Also used for the series of a report request, so a change of these limits applies there too.
Validation validate_series_list(std::span<const ReviewSeries> series) {
  if (series.empty() || series.size() > 200) return invalid("series list");
  for (const ReviewSeries& entry : series) {
    if (auto c = check_optional_text(entry.alias, 100, "series alias"); !c) return c;
    if (auto c = check_optional_text(entry.modality, 16, "modality"); !c) return c;
    if (entry.images < 1 || entry.images > 100000) return invalid("image count");
  }
  return {};
}

Validation validate_review_plan(ReviewPlan& plan) {
  if (auto c = check_optional_text(plan.focus, 600, "focus"); !c) return c;
  // An empty look-for list passes, since only its upper size is limited.
  if (plan.lookFor.size() > 12) return invalid("look-for list");
  for (const std::string& item : plan.lookFor) {
    if (auto c = check_optional_text(item, 200, "look-for list"); !c) return c;
  }
  if (auto c = check_optional_text(plan.reviewerInstructions, 2000, "reviewer instructions"); !c) {
    return c;
  }
  if (auto c = check_optional_text(plan.markPolicy, 400, "mark policy"); !c) return c;
  // A plan must bring at least one question, unlike a batch request, which may carry none.
  return check_checklist(plan.checklist, 1);
}

Validation validate_adjudication_request(AdjudicationRequest& r) {
  if (auto c = trim_and_check_text(r.instruction, 4000, "review instruction"); !c) return c;
  if (auto c = trim_and_check_text(r.question, 200, "question"); !c) return c;
  // At least two images are required, since an adjudication compares images with each other.
  if (r.images.size() < 2 || r.images.size() > 6) return invalid("number of images");
  for (const auto& image : r.images) {
    if (auto c = validate_image_capture(image); !c) return c;
    if (auto c = check_optional_text(image.priorNote, 200, "note"); !c) return c;
  }
  return {};
}

Validation validate_measure_result(const ReviewMeasureResult& result) {
  const bool inside = std::ranges::all_of(result.points, [](const ReviewPoint& p) {
    return in_unit_range(p[0]) && in_unit_range(p[1]);
  });
  // `all_of` is true for an empty list, so the size test is what refuses a result without points.
  if (result.points.size() != 2 || !inside) return invalid("points");
  return check_optional_text(result.label, 200, "label");
}

Validation validate_review_adjudication(const ReviewAdjudication& a) {
  // No best capture is a valid answer. The check sees the answer alone, not the request it belongs
  // to.
  if (a.bestCaptureId) {
    if (auto c = check_optional_text(*a.bestCaptureId, 100, "capture id"); !c) return c;
  }
  return check_optional_text(a.explanation, 600, "explanation");
}

namespace {

Validation check_tally_image(const SynthesisImage& image) {
  if (auto c = check_optional_text(image.series, 100, "series alias"); !c) return c;
  if (image.slice == 0) return invalid("image number");
  return check_optional_text(image.note, 200, "note");
}

Validation check_tally(SynthesisTally& tally) {
  if (!is_checklist_id(tally.id)) return invalid("checklist id");
  if (auto c = trim_and_check_text(tally.question, 200, "question"); !c) return c;
  // The limit holds for each side separately, so one tally may name up to 4,000 images, 2,000 for
  // yes and 2,000 for no.
  if (tally.yes.size() > 2000 || tally.no.size() > 2000) return invalid("tally");
  for (const auto* images : {&tally.yes, &tally.no}) {
    for (const SynthesisImage& image : *images) {
      if (auto c = check_tally_image(image); !c) return c;
    }
  }
  if (tally.ruling) return check_optional_text(tally.ruling->explanation, 600, "ruling");
  return {};
}

// An image named by series alias and number, with one text.
template <class Entry>
Validation check_entry(const Entry& e, std::string_view text_label) {
  if (auto c = check_optional_text(e.series, 100, "series alias"); !c) return c;
  if (e.slice == 0) return invalid("image number");
  // Tests at compile time whether the entry type has a `window` member. For a type without one the
  // branch is discarded, which lets both kinds of observation share this template.
  if constexpr (requires { e.window; }) {
    if (auto c = check_optional_text(e.window, 50, "window"); !c) return c;
  }
  return check_optional_text(e.text, 1500, text_label);
}

// The instruction, plan and summary that open the impression and report requests.
template <class Request>
Validation check_request_texts(Request& r) {
  // Works on the caller's own request, which is why both validators that call this take theirs by
  // non-const reference.
  if (auto c = trim_and_check_text(r.instruction, 4000, "review instruction"); !c) return c;
  if (auto c = check_optional_text(r.plan, 3000, "plan"); !c) return c;
  return check_optional_text(r.summary, 6000, "summary");
}

}  // namespace

Validation validate_synthesis_request(SynthesisRequest& r) {
  if (auto c = check_request_texts(r); !c) return c;
  if (r.tallies.size() > 6) return invalid("tallies");
  for (SynthesisTally& tally : r.tallies) {
    if (auto c = check_tally(tally); !c) return c;
  }
  // The count is tested before the loop, so an oversized list is refused without reading its
  // entries.
  if (r.observations.size() > 4000) return invalid("observations");
  for (const SynthesisObservation& o : r.observations) {
    if (auto c = check_entry(o, "observation"); !c) return c;
  }
  return {};
}

Validation validate_review_synthesis(const ReviewSynthesis& s) {
  if (auto c = check_optional_text(s.impression, 3000, "impression"); !c) return c;
  // Six answers match the six questions a checklist can hold, and an empty list passes.
  if (s.answers.size() > 6) return invalid("answers");
  for (const SynthesisAnswer& answer : s.answers) {
    if (!is_checklist_id(answer.id)) return invalid("answer id");
    if (auto c = check_optional_text(answer.basis, 400, "basis"); !c) return c;
  }
  return {};
}

Validation validate_report_request(ReviewReportRequest& r) {
  if (auto c = check_request_texts(r); !c) return c;
  if (auto c = validate_series_list(r.series); !c) return c;
  if (r.observations.size() > 4000) return invalid("observations");
  for (const ReviewReportObservation& o : r.observations) {
    if (auto c = check_entry(o, "observation"); !c) return c;
  }
  if (r.measurements.size() > 1000) return invalid("measurements");
  for (const ReviewReportMeasurement& m : r.measurements) {
    if (auto c = check_optional_text(m.series, 100, "series alias"); !c) return c;
    if (m.slice == 0) return invalid("image number");
    if (auto c = check_optional_text(m.label, 200, "label"); !c) return c;
    // JSON has no number form for NaN or infinity. Zero and negative values pass, as only
    // finiteness is tested here.
    if (!std::isfinite(m.value)) return invalid("value");
    if (auto c = check_optional_text(m.unit, 8, "unit"); !c) return c;
  }
  return check_optional_text(r.verdict, 6000, "verdict");
}

}  // namespace lumivane::scan_review
