/*
 * Checks how JSON answers for a scan review become typed structs, and which error text comes back
 * when an answer does not fit. Small builders wrap a fragment in an otherwise complete answer,
 * `reason` reduces the outcome to one string, and tables compare that string with the expected
 * one. The readers take a record as an object or as an array in field order and stop at the first
 * fault they meet, so a row has to be complete only up to its fault. The last tests cover the
 * length limit of the report and reading back what the writer makes.
 */
#include "protocol/scan_review/answers.h"

#include <gtest/gtest.h>

#include <string>

#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

using namespace testing;

// Success and failure become one string, so a row can expect "ok" or an exact error in the same
// column.
template <class T>
std::string reason(const json::Result<T>& r) {
  return r ? "ok" : r.error().reason;
}

// `keyImage` and `note` are left out, so the caller decides whether they are there. What is passed
// is pasted right after the `checks` array and has to start with a comma unless it is empty.
std::string image_with(const std::string& members) {
  return R"({"captureId":"c1","observation":"","marks":[],"measurements":[],"checks":[])" +
         members + "}";
}
std::string result_with(const std::string& image) {
  return R"({"summary":"s","images":[)" + image + "]}";
}
// Goes through the reader of the whole answer, so the rows also show that a fault inside a nested
// image fails the answer with the image's own message.
std::string result_image(const std::string& members) {
  return reason(read_review_result(result_with(image_with(members))));
}

// Faults are reported in the order of the text, and a missing field only once the object ends:
// `{"observation":null}` gives the type error although `captureId` is missing too, while `{}`
// gives the plan's first field, `focus`. A field that may be null must still be present, as
// `keyImage` and `note` show. `observation` may be empty but not null.
TEST(ScanReviewAnswers, PlanAndBatch) {
  struct Row {
    const char* name;
    std::string got;
    std::string expected;
  };
  // Completes the image, so a row that appends one more member has that member as its only fault.
  const std::string nulls = R"(,"keyImage":null,"note":null)";
  // Records written as arrays need the exact count: a plan of four elements fails on its length,
  // one of six on trailing characters. Points follow the same rule with two numbers. A kind may
  // also be an object with null under its name, but `{"arrow":1}` fails because the kind carries
  // no value.
  const Row rows[] = {
      {"image", result_image(nulls), "ok"},
      {"unknown key", result_image(nulls + R"(,"confidence":"high")"),
       "unknown field `confidence`, expected one of `captureId`, `observation`, `marks`, "
       "`measurements`, `keyImage`, `note`, `checks`"},
      {"without keyImage", result_image(R"(,"note":null)"), "missing field `keyImage`"},
      {"without note", result_image(R"(,"keyImage":"Key")"), "missing field `note`"},
      {"observation null", reason(json::from_json<ReviewResultImage>(R"({"observation":null})")),
       "invalid type: null, expected a string"},
      {"observation empty",
       reason(json::from_json<ReviewResultImage>(R"(["c","",[],[],null,null,[]])")), "ok"},
      {"check note null",
       reason(json::from_json<ReviewResultImage>(
           R"(["c","",[],[],null,null,[{"id":"q1","answer":"yes","note":null}]])")),
       "invalid type: null, expected a string"},
      {"mark kind length", reason(json::from_json<ImageMark>(R"({"kind":"length"})")),
       "unknown variant `length`, expected one of `arrow`, `label`, `point`"},
      {"measurement kind arrow",
       reason(json::from_json<ReviewMeasurement>(R"({"kind":"arrow","label":"","points":[]})")),
       "unknown variant `arrow`, expected `length` or `ellipse`"},
      {"mark kind Arrow",
       reason(json::from_json<ImageMark>(R"({"kind":"Arrow","label":"","points":[]})")),
       "unknown variant `Arrow`, expected one of `arrow`, `label`, `point`"},
      {"mark kind as object",
       reason(json::from_json<ImageMark>(
           R"({"kind":{"arrow":null},"label":"","points":[[1,0],[0.5,2e-1]]})")),
       "ok"},
      {"mark kind object with 1", reason(json::from_json<ImageMark>(R"({"kind":{"arrow":1}})")),
       "invalid type: integer `1`, expected unit"},
      {"point of one", reason(json::from_json<ImageMark>(R"(["point","",[[1]]])")),
       "invalid length 1, expected an array of length 2"},
      {"point of three", reason(json::from_json<ImageMark>(R"(["point","",[[1,2,3]]])")),
       "trailing characters"},
      {"point null", reason(json::from_json<ImageMark>(R"(["point","",[[null,2]]])")),
       "invalid type: null, expected f64"},
      {"plan positional", reason(read_review_plan_json(R"(["f",["a"],"i","m",[]])")), "ok"},
      {"plan of four", reason(read_review_plan_json(R"(["f",["a"],"i","m"])")),
       "invalid length 4, expected struct ReviewPlan with 5 elements"},
      {"plan of six", reason(read_review_plan_json(R"(["f",["a"],"i","m",[],[]])")),
       "trailing characters"},
      {"plan empty object", reason(read_review_plan_json("{}")), "missing field `focus`"},
      {"result empty object", reason(read_review_result("{}")), "missing field `summary`"},
      {"plan checklist item extra key",
       reason(read_review_plan_json(R"({"checklist":[{"id":"q1","question":"?","x":1}]})")),
       "unknown field `x`, expected `id` or `question`"},
      {"key twice", reason(read_review_plan_json(R"({"focus":"a","focus":"a"})")),
       "duplicate field `focus`"},
      {"marks twice", result_image(nulls + R"(,"marks":[])"), "duplicate field `marks`"},
      {"keys in any order",
       reason(read_review_plan_json(
           R"( {"checklist":[],"markPolicy":"","reviewerInstructions":"","lookFor":[],"focus":""})"
           "\n")),
       "ok"},
      {"code fence",
       reason(read_review_plan_json(R"(["f",[],"i","m",[]])"
                                    "\n```")),
       "trailing characters"},
      {"plan as null", reason(read_review_plan_json("null")),
       "invalid type: null, expected struct ReviewPlan"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;

  // The table sees only error texts, so one full image is read here for its values: the whole
  // numbers in [1,0] arrive as doubles and the null note as an empty optional.
  auto result = read_review_result(result_with(
      R"({"captureId":"c1","observation":"","marks":[{"kind":"arrow","label":"L",)"
      R"("points":[[1,0],[0.25,0.5]]}],"measurements":[],"keyImage":"Effusion","note":null,)"
      R"("checks":[]})"));
  // The lines below reach into the result, so the test has to end here if reading failed.
  ASSERT_TRUE(result) << result.error().message();
  const ReviewResultImage& image = result->images.at(0);
  EXPECT_EQ(image.keyImage, "Effusion");
  EXPECT_FALSE(image.note);
  EXPECT_EQ(image.marks.at(0), (ImageMark{MarkKind::arrow, "L", {{1.0, 0.0}, {0.25, 0.5}}}));
}

// Booleans are not converted from "true" or 1, and names of enum values are compared with their
// case. The reader does not tie the number of points to `found`: one point with true and three
// with false both read, so code that uses the points cannot rely on there being two.
TEST(ScanReviewAnswers, RecheckImpressionReportCaliper) {
  struct Row {
    const char* name;
    std::string got;
    std::string expected;
  };
  const Row rows[] = {
      {"adjudication",
       reason(read_review_adjudication_json(
           R"({"answer":"yes","bestCaptureId":null,"explanation":""})")),
       "ok"},
      {"adjudication without best capture",
       reason(read_review_adjudication_json(R"({"answer":"yes","explanation":""})")),
       "missing field `bestCaptureId`"},
      {"explanation null",
       reason(read_review_adjudication_json(
           R"({"answer":"no","bestCaptureId":"c","explanation":null})")),
       "invalid type: null, expected a string"},
      {"impression null", reason(read_review_synthesis_json(R"({"impression":null})")),
       "invalid type: null, expected a string"},
      {"confidence medium", reason(read_review_synthesis_json(R"({"confidence":"medium"})")),
       "unknown variant `medium`, expected one of `low`, `moderate`, `high`"},
      {"confidence High", reason(read_review_synthesis_json(R"({"confidence":"High"})")),
       "unknown variant `High`, expected one of `low`, `moderate`, `high`"},
      {"no answers",
       reason(
           read_review_synthesis_json(R"({"impression":"","confidence":"moderate","answers":[]})")),
       "ok"},
      {"answer with question",
       reason(read_review_synthesis_json(R"({"answers":[{"id":"q1","question":"?"}]})")),
       "unknown field `question`, expected one of `id`, `answer`, `basis`"},
      {"basis null",
       reason(
           read_review_synthesis_json(R"({"answers":[{"id":"q1","answer":"no","basis":null}]})")),
       "invalid type: null, expected a string"},
      {"report", reason(read_review_report_json(R"({"report":""})")), "ok"},
      {"report null", reason(read_review_report_json(R"({"report":null})")),
       "invalid type: null, expected a string"},
      {"report positional", reason(read_review_report_json(R"(["# Report"])")), "ok"},
      {"report empty array", reason(read_review_report_json("[]")),
       "invalid length 0, expected struct ReviewReport with 1 elements"},
      {"report of two", reason(read_review_report_json(R"(["a","b"])")), "trailing characters"},
      {"found as string", reason(read_review_measure_result(R"({"found":"true"})")),
       "invalid type: string \"true\", expected a boolean"},
      {"found as number", reason(read_review_measure_result(R"({"found":1})")),
       "invalid type: integer `1`, expected a boolean"},
      {"one point",
       reason(read_review_measure_result(R"({"found":true,"points":[[0,0]],"label":""})")), "ok"},
      {"three points", reason(read_review_measure_result(R"([false,[[0,0],[1,1],[2,2]],""])")),
       "ok"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
}

// The limit of 30000 is inclusive and counts units, not characters. A character from `astral`
// takes two units, as in UTF-16, so 15000 of them are exactly at the limit.
TEST(ScanReviewAnswers, ReportLimit) {
  EXPECT_TRUE(is_review_report_within_limit({units(30000)}));
  EXPECT_FALSE(is_review_report_within_limit({units(30001)}));
  EXPECT_TRUE(is_review_report_within_limit({astral(15000)}));
  // 29999 plus 2 makes 30001. A count of characters would give 30000 and let this through.
  EXPECT_FALSE(is_review_report_within_limit({units(29999) + astral(1)}));
}

TEST(ScanReviewAnswers, RoundTrips) {
  // The program never writes these; the round trip shows that the tables read and write
  // the same keys.
  const ReviewPlan plan{
      "Lungs", {"nodules", "effusion"}, "Be brief.", "Mark nodules.", {{"q1", "Nodule?"}}};
  EXPECT_EQ(read_review_plan_json(json::to_json(plan)), plan);
  // The absent note has to be written as null, since the reader refuses an image without the
  // `note` key. Coordinates such as 0.1 have no exact binary form, so equality also needs the
  // writer to give enough digits to get the same double back.
  const ReviewResult result{"s",
                            {{"c1",
                              "o",
                              {{MarkKind::label, "L", {{0.5, 0.5}}}},
                              {{MeasureKind::ellipse, "cyst", {{0.1, 0.2}, {0.3, 0.4}}}},
                              "Key",
                              std::nullopt,
                              {{"q1", CheckAnswer::unclear, "n"}}}}};
  EXPECT_EQ(read_review_result(json::to_json(result)), result);
  const ReviewAdjudication adjudication{CheckAnswer::no, "c2", "Because."};
  EXPECT_EQ(read_review_adjudication_json(json::to_json(adjudication)), adjudication);
  const ReviewSynthesis synthesis{"I", Confidence::high, {{"q1", CheckAnswer::yes, "b"}}};
  EXPECT_EQ(read_review_synthesis_json(json::to_json(synthesis)), synthesis);
  EXPECT_EQ(read_review_report_json(json::to_json(ReviewReport{"R"})), ReviewReport{"R"});
  const ReviewMeasureResult caliper{true, {{0, 1}, {0.5, 0.25}}, "Aorta"};
  EXPECT_EQ(read_review_measure_result(json::to_json(caliper)), caliper);
}

}  // namespace
}  // namespace lumivane::scan_review
