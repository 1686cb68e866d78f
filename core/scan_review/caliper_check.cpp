/*
 * Builds and sends a single question about one caliper, and returns the model's answer in typed
 * form. A caller fills a request from a shared base, then measure_on_crop checks it, wraps it with
 * the fixed prompt and the answer schema, and awaits the reply. Nothing is kept between calls
 * except the prompt text, so the order of locate, refine and verify is entirely the caller's. The
 * prompt, the schema and the reader of the answer describe the same three fields and have to
 * change together.
 */
#include "core/scan_review/caliper_check.h"

#include <utility>

#include "protocol/scan_review/request_checks.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using json::Array;
using json::Value;

// The label, points, mode and picture that `base` may hold are ignored, so one base serves several
// checks of a finding. The picture has to suit the mode: the refinement passes a gridded canvas
// for locate and refine, and one with the caliper drawn for verify.
sr::MeasureRequest build_measure_request(const sr::MeasureRequest& base, std::string label,
                                         std::vector<sr::ReviewPoint> previous,
                                         sr::MeasureMode mode, std::string data) {
  sr::MeasureRequest request;
  request.label = std::move(label);
  request.kind = base.kind;
  request.series = base.series;
  request.modality = base.modality;
  request.slice = base.slice;
  request.orientation = base.orientation;
  // A locate check has no earlier ends to give; the refinement then passes the centre twice, {0.5,
  // 0.5} and {0.5, 0.5}.
  request.previous = std::move(previous);
  request.mode = mode;
  request.data = std::move(data);
  return request;
}

std::string_view measure_prompt() {
  // Built once and kept for the life of the program, which keeps the returned view valid. The text
  // describes the overlays painted by the refinement, so a change to the grid or the caliper line
  // needs a matching change here.
  static const std::string prompt =
      "You are the AI assistant checking one caliper measurement on a zoomed crop of a medical "
      "image in Lumivane.\n"
      "You receive the finding's label, the measurement kind, the series, modality and image "
      "number, the crop's orientation (for example left: \"R\" means the left edge of the crop "
      "is the patient's right), the crop image, two endpoints in normalized [x,y] crop "
      "coordinates with origin top-left, and a mode.\n"
      "mode \"locate\": the full image with the faint blue coordinate grid. Find the discrete "
      "structure the label names; if the label says largest, choose the largest such structure "
      "in that breast, lung or region, not a satellite focus. Return the two endpoints of its "
      "longest diameter, roughly placed. Set found to false if there is no such structure.\n"
      "mode \"refine\": a faint blue grid with coordinate labels every 0.1 is drawn on the crop "
      "to help you read positions; it is not anatomy. Find the discrete structure the label "
      "names near the given endpoints. A measurable structure has a visible boundary on all "
      "sides (a nodule, mass, node, collection, or the organ or vessel the label names); normal "
      "lung, mediastinal contours, vessels seen in cross-section or the chest wall are not "
      "findings to measure. Place both endpoints exactly on its outer edges: for a length, along "
      "the longest diameter unless the label says short axis, in which case the longest "
      "diameter perpendicular to the long axis; for an ellipse, two opposite corners of the box "
      "that just encloses it. If no such structure is there, set found to false and copy the "
      "previous points.\n"
      "mode \"verify\": the caliper is drawn on the crop in orange between the two given "
      "endpoints. Set found to true only if the line spans the named structure from edge to "
      "edge along a sensible axis and the structure is a real discrete finding; set found to "
      "false if either endpoint sits on normal anatomy, the line crosses more than the "
      "structure, or the structure is not there. Copy the points either way.\n"
      "Return a short plain label for the structure with its patient side. Respond only in the "
      "required JSON structure.";
  return prompt;
}

Value measure_answer_schema() {
  // All three fields are required, with exactly two points even when nothing was found; that is
  // why the prompt asks for the points to be copied. Callers use the points only after `found` is
  // true, and put their own label in place of an empty one.
  return answer_schema(
      closed_object_schema(object({{"found", object({{"type", Value("boolean")}})},
                                   {"points", object({{"type", Value("array")},
                                                      {"minItems", u64(2)},
                                                      {"maxItems", u64(2)},
                                                      {"items", normalized_point_schema()}})},
                                   {"label", string_schema(200)}}),
                           {"found", "points", "label"}));
}

core::ai::ResponsesRequest build_measure_model_request(std::string_view model,
                                                       const sr::MeasureRequest& request) {
  Array content;
  content.push_back(build_text_part(sr::serialize_measure_request(request)));
  content.push_back(build_image_part(request.data));
  return common_review_request(model, measure_prompt(), Value(std::move(content)),
                               sr::measure_request_limit.answer_format, measure_answer_schema(),
                               "medium", 2000);
}

// `model` and `request` are taken by value so that they live in the coroutine's frame across the
// wait.
core::runtime::Task<StepResult<sr::ReviewMeasureResult>> measure_on_crop(
    core::ai::ModelClientHandle client, std::string model, sr::MeasureRequest request,
    core::runtime::StopFlag stop) {
  // An invalid or oversized request ends here, before the model is asked. The refinement treats
  // such a failure, like any other that is not a stop, as no answer.
  if (!sr::validate_measure_request(request) ||
      !sr::write_within_limit(request, sr::measure_request_limit)) {
    co_return std::unexpected(request_refused(sr::measure_request_limit));
  }
  auto asking = ask_review_model<sr::ReviewMeasureResult>(
      client, build_measure_model_request(model, request), stop, std::chrono::seconds(100),
      std::string(sr::caliper_answer_failure), sr::read_review_measure_result,
      sr::validate_measure_result);
  co_return co_await asking;
}

}  // namespace lumivane::core::scan_review
