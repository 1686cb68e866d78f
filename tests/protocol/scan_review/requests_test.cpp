/*
 * Pins the exact JSON text written for scan-review requests, and the byte limit applied when a
 * request is written for transfer. Two sample captures feed the batch and recheck cases, while the
 * synthesis, plan, report and measure requests are built in place. Several requests have two
 * forms: a text form without image data, from the serialize functions, and a transfer form, from
 * write_within_limit. Expected strings are compared whole or by their tail, so key order, number
 * format and the choice between null and an omitted key all count.
 */
#include "protocol/scan_review/requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

// Capture with an orientation and whole-number window values. The window is given as name, width,
// center, and the orientation as left, right, top, bottom; in both, neighbouring fields share a
// type, so a swap would still compile and show only in the expected text.
ReviewCapture lung_capture() {
  return {"c1",
          "S2",
          "CT",
          1,
          40,
          {"Lung", 1500, -600},
          CaptureOrientation{"R", "L", "A", "P"},
          "iVBORw0KGgoAAAANSUhEUg=="};
}
// Counterpart of the lung capture: the quotes in the window name need escaping, the center is
// fractional, and there is no orientation.
ReviewCapture soft_capture() {
  return {"c2", "S2", "CT", 2, 40, {"Soft \"tissue\"", 400, 40.5}, std::nullopt, "iVBORw0KGgo="};
}

// The two adjacent flags are mark, then measure, and the two strings after them are the previous
// summary, then the plan. The plan holds one backslash, which JSON writes as two. The last numbers
// are the completed and total counts.
BatchReviewRequest batch() {
  return {"Find nodules",
          true,
          false,
          "",
          "Lungs\\bases",
          {{"q1", "Nodule?"}},
          0,
          40,
          {lung_capture(), soft_capture()}};
}

TEST(ScanReviewRequests, BatchWithTwoCaptures) {
  // A whole center prints as -600 and a fractional one as 40.5. The second capture has no
  // orientation, so its text goes straight from the window to the data.
  EXPECT_EQ(
      serialize_batch_review_request(batch()),
      R"({"instruction":"Find nodules","mark":true,"measure":false,"previousSummary":"",)"
      R"("plan":"Lungs\\bases","checklist":[{"id":"q1","question":"Nodule?"}],"completed":0,)"
      R"("total":40,"images":[)"
      R"({"captureId":"c1","series":"S2","modality":"CT","slice":1,"count":40,)"
      R"("window":{"name":"Lung","width":1500,"center":-600},)"
      R"("orientation":{"left":"R","right":"L","top":"A","bottom":"P"},)"
      R"("data":"iVBORw0KGgoAAAANSUhEUg=="},)"
      R"({"captureId":"c2","series":"S2","modality":"CT","slice":2,"count":40,)"
      R"("window":{"name":"Soft \"tissue\"","width":400,"center":40.5},"data":"iVBORw0KGgo="}]})");
  // The model text carries the same values under its own keys, without the images.
  EXPECT_EQ(serialize_batch_review_text(batch_review_text(batch())),
            R"({"instruction":"Find nodules","reviewPlan":"Lungs\\bases",)"
            R"("checklist":[{"id":"q1","question":"Nodule?"}],"markingEnabled":true,)"
            R"("measuringEnabled":false,"previousSummary":"","imagesProcessedBeforeBatch":0,)"
            R"("totalImages":40})");
  // capture_header drops the image data, so the entry ends after the window.
  EXPECT_EQ(serialize_review_image_entry(capture_header(soft_capture())),
            R"({"captureId":"c2","series":"S2","modality":"CT","slice":2,"count":40,)"
            R"("window":{"name":"Soft \"tissue\"","width":400,"center":40.5}})");
}

TEST(ScanReviewRequests, Recheck) {
  // The image wraps a capture together with the earlier answer and note, which must appear beside
  // that image and not in the request's text.
  const AdjudicationRequest request{
      "Find nodules", "Nodule?", {AdjudicationImage{lung_capture(), CheckAnswer::no, "clear"}}};
  // The recheck text holds just the instruction and the question; the prior answers travel with
  // the image entries.
  EXPECT_EQ(serialize_recheck_text(recheck_text(request)),
            R"({"instruction":"Find nodules","question":"Nodule?"})");
  // Passing an adjudication image rather than a plain capture adds the prior answer and note after
  // the header keys.
  EXPECT_EQ(serialize_review_image_entry(capture_header(request.images[0])),
            R"({"captureId":"c1","series":"S2","modality":"CT","slice":1,"count":40,)"
            R"("window":{"name":"Lung","width":1500,"center":-600},)"
            R"("orientation":{"left":"R","right":"L","top":"A","bottom":"P"},)"
            R"("priorAnswer":"no","priorNote":"clear"})");
  // In the transfer form the data sits between the capture's header keys and the prior answer, so
  // this tail differs from the header entry above.
  auto transfer = write_within_limit(request, recheck_request_limit);
  ASSERT_TRUE(transfer);
  EXPECT_TRUE(transfer->ends_with(
      R"("data":"iVBORw0KGgoAAAANSUhEUg==","priorAnswer":"no","priorNote":"clear"}]})"));
}

TEST(ScanReviewRequests, ImpressionPlanAndReport) {
  // Each tally lists its yes images before its no images, and both lists have the same shape. The
  // first tally has only a no image and no ruling, the second only a yes image and a ruling, so
  // mixing up the lists or rulings changes the text.
  const SynthesisRequest impression{"I",
                                    "P",
                                    "S",
                                    {{"q1", "Nodule?", {}, {{"S2", 3, "none"}}, 2, std::nullopt},
                                     {"q2",
                                      "Effusion?",
                                      {{"S2", 1, ""}},
                                      {},
                                      0,
                                      SynthesisRuling{CheckAnswer::yes, "Both sides."}}},
                                    {{"S2", 1, "Small effusion.\nLeft."}}};
  // An absent ruling is written as null, unlike an absent orientation, whose key is left out. The
  // line feed in the observation becomes the two characters \n.
  EXPECT_EQ(
      serialize_synthesis_request(impression),
      R"({"instruction":"I","plan":"P","summary":"S","tallies":[)"
      R"({"id":"q1","question":"Nodule?","yes":[],"no":[{"series":"S2","slice":3,"note":"none"}],)"
      R"("unclear":2,"ruling":null},)"
      R"({"id":"q2","question":"Effusion?","yes":[{"series":"S2","slice":1,"note":""}],"no":[],)"
      R"("unclear":0,"ruling":{"answer":"yes","explanation":"Both sides."}}],)"
      R"("observations":[{"series":"S2","slice":1,"text":"Small effusion.\nLeft."}]})");
  // The enumerator bone_soft is written with a hyphen, as "bone-soft".
  EXPECT_EQ(serialize_review_plan_request(
                {"I", ReviewScope::study, ReviewWindows::bone_soft, false, {{"S2", "CT", 40}}}),
            R"({"instruction":"I","scope":"study","windows":"bone-soft","mark":false,)"
            R"("series":[{"alias":"S2","modality":"CT","images":40}]})");
  // The measurements carry two awkward numbers: NAN, which JSON cannot express and which is
  // written as null, and 9007199254740992, which is 2 to the power 53 and must come out in full
  // digits with ".0", not in exponent form.
  const ReviewReportRequest report{
      "I",
      "P",
      "S",
      {{"S2", "CT", 40}},
      {{"S2", 1, "Lung", "o"}},
      {{"S2", 1, "Effusion", MeasureKind::ellipse, NAN, "mm²"},
       {"S2", 2, "Node", MeasureKind::length, 9007199254740992.0, "mm"}},
      3,
      "Impression: none."};
  auto text = write_within_limit(report, report_request_limit);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"instruction":"I","plan":"P","summary":"S",)"
      R"("series":[{"alias":"S2","modality":"CT","images":40}],)"
      R"("observations":[{"series":"S2","slice":1,"window":"Lung","text":"o"}],)"
      R"("measurements":[{"series":"S2","slice":1,"label":"Effusion","kind":"ellipse",)"
      R"("value":null,"unit":"mm²"},{"series":"S2","slice":2,"label":"Node","kind":"length",)"
      R"("value":9007199254740992.0,"unit":"mm"}],"markCount":3,"verdict":"Impression: none."})");
}

TEST(ScanReviewRequests, Caliper) {
  MeasureRequest request;
  // The cast assigns just the base part of the request; `data` belongs to the derived type and is
  // set separately.
  static_cast<MeasureRequestText&>(request) = {
      "Aorta", MeasureKind::length, "S2", "CT", 12, std::nullopt, {}, MeasureMode::locate};
  request.data = "iVBORw0KGgo=";
  // The text form has no `data`; an absent orientation leaves its key out.
  EXPECT_EQ(serialize_measure_request(request),
            R"({"label":"Aorta","kind":"length","series":"S2","modality":"CT","slice":12,)"
            R"("previous":[],"mode":"locate"})");
  // Each point becomes a two-element array, and whole coordinates print without a decimal part, so
  // {0, 1} gives [0,1].
  request.previous = {{0, 1}, {0.5, 0.25}};
  request.mode = MeasureMode::verify;
  // An orientation that is present keeps its four keys even when some sides are empty strings.
  request.orientation = CaptureOrientation{"R", "L", "", ""};
  EXPECT_EQ(serialize_measure_request(request),
            R"({"label":"Aorta","kind":"length","series":"S2","modality":"CT","slice":12,)"
            R"("orientation":{"left":"R","right":"L","top":"","bottom":""},)"
            R"("previous":[[0,1],[0.5,0.25]],"mode":"verify"})");
  // The transfer form adds the data after the last key of the text form.
  auto transfer = write_within_limit(request, measure_request_limit);
  ASSERT_TRUE(transfer);
  EXPECT_TRUE(transfer->ends_with(R"("mode":"verify","data":"iVBORw0KGgo="})"));
}

TEST(ScanReviewRequests, ByteLimit) {
  // The limit is taken from the real length of the text, so this test keeps holding when the
  // sample batch changes.
  const std::string text = serialize_batch_review_request(batch());
  const RequestLimit exact{text.size(), batch_request_limit.refusal, "scan_review_batch"};
  EXPECT_EQ(write_within_limit(batch(), exact), text);
  // A limit equal to the size passes and one byte less is refused, so the bound is inclusive. The
  // error returned is the refusal text carried by the limit.
  const RequestLimit short_by_one{text.size() - 1, batch_request_limit.refusal,
                                  "scan_review_batch"};
  EXPECT_EQ(
      write_within_limit(batch(), short_by_one).error(),
      "This batch exceeds the transfer limit. Choose a single window and start a new review.");
}

}  // namespace
}  // namespace lumivane::scan_review
