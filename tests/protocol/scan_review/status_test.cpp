/*
 * Checks how the progress and the status summary are derived from a stored review together with
 * the service's running flag, phase and error. A null review stands for no checkpoint, and
 * finished_review supplies one that counts as finished, which the tests then alter a field at a
 * time. Both results are also written as JSON and read back.
 */
#include "protocol/scan_review/status.h"

#include <gtest/gtest.h>

#include <string>

#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

using namespace testing;

// Forty targets, all reviewed, with a verdict.
ScanReview finished_review() {
  // The ten sample targets are replaced by forty copies of one, and the cursor is moved to 40 to
  // match; the two must agree for the review to count as finished.
  ScanReview r = sample_review();
  r.targets.assign(40, target(1));
  r.cursor = 40;
  r.status = ReviewState::complete;
  // The marks total is the sum of the mark ids over the batches, here 3 + 0 + 5 = 8.
  r.batches = {{0, 10, {}, {"a", "b", "c"}, {}},
               {10, 20, {}, {}, {}},
               {20, 40, {}, {"d", "e", "f", "g", "h"}, {}}};
  // The sample answer already has two yes images; its no list grows from one to five with default
  // entries. Only the list sizes reach the summary, as 2 and 5.
  VerdictAnswer answer = verdict_answer();
  answer.yes.resize(2);
  answer.no.resize(5);
  answer.ruling.reset();
  r.verdict = ReviewVerdict{"Small effusion.", Confidence::moderate, {answer}};
  return r;
}

TEST(ScanReviewStatus, WithoutCheckpoint) {
  // Without a review the counts are zero and the state is null, while the phase passed in is kept.
  const ReviewProgress progress = build_review_progress(nullptr, false, "Planning", "");
  EXPECT_EQ(progress, (ReviewProgress{false, "Planning", "", 0, 0, std::nullopt, false, 0}));
  json::Writer w;
  serialize_review_progress(progress, w);
  EXPECT_EQ(w.str(), R"({"busy":false,"phase":"Planning","error":"","processed":0,"total":0,)"
                     R"("state":null,"finished":false,"marks":0})");
  // The summary has no null status, so without a review it falls back to paused.
  const ReviewStatusSummary summary = build_review_status_summary(nullptr, false, "");
  EXPECT_EQ(summary.status, ReviewState::paused);
  json::Writer s;
  serialize_review_status_summary(summary, s);
  EXPECT_EQ(s.str(), R"({"running":false,"processed":0,"total":0,"status":"paused","summary":"",)"
                     R"("impression":"","confidence":null,"checklist":[],"error":"","marks":0})");
}

TEST(ScanReviewStatus, Derivation) {
  struct Row {
    const char* name;
    std::function<void(ScanReview&)> change;
    bool finished;
  };
  // The stored status is complete in every row, so `finished` has to follow from the cursor, the
  // verdict and the report. A missing report matters only when the options ask for one.
  const Row rows[] = {
      {"all reviewed, verdict, no report asked", [](ScanReview&) {}, true},
      {"report asked, none yet", [](ScanReview& r) { r.options.report = true; }, false},
      {"report asked and drafted", [](ScanReview& r) { r.options.report = true, r.report = "R"; },
       true},
      {"no verdict", [](ScanReview& r) { r.verdict.reset(); }, false},
      {"cursor short of the targets", [](ScanReview& r) { r.cursor = 39; }, false},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh review, so changes do not add up.
    ScanReview review = finished_review();
    row.change(review);
    EXPECT_EQ(build_review_progress(&review, false, "", "").finished, row.finished) << row.name;
  }
  ScanReview review = finished_review();
  review.error = "Stored error.";
  // An empty service error lets the stored one through; a non-empty one replaces it, as the check
  // after this shows.
  const ReviewProgress progress = build_review_progress(&review, true, "Reviewing", "");
  EXPECT_EQ(progress, (ReviewProgress{true, "Reviewing", "Stored error.", 40, 40,
                                      ReviewState::complete, true, 8}));
  EXPECT_EQ(build_review_progress(&review, true, "", "Service error.").error, "Service error.");
  // A running service wins over the stored status in the summary, not in the progress.
  const ReviewStatusSummary running = build_review_status_summary(&review, true, "");
  EXPECT_EQ(running.status, ReviewState::running);
  EXPECT_EQ(build_review_status_summary(&review, false, "").status, ReviewState::complete);
  // With the service idle, the summary repeats the stored status, whichever it is.
  review.status = ReviewState::paused;
  EXPECT_EQ(build_review_status_summary(&review, false, "").status, ReviewState::paused);
  EXPECT_EQ(running.error, "Stored error.");
  EXPECT_EQ(running.marks, 8u);
  EXPECT_EQ(running.confidence, Confidence::moderate);
  ASSERT_EQ(running.checklist.size(), 1u);
  EXPECT_EQ(running.checklist[0], (ChecklistSummary{"Effusion?", CheckAnswer::yes,
                                                    "Images 1 and 2.", 2, 5, std::nullopt}));
  EXPECT_EQ(json::to_json(running.checklist[0]),
            R"({"question":"Effusion?","answer":"yes","basis":"Images 1 and 2.","yesImages":2,)"
            R"("noImages":5,"ruling":null})");
}

TEST(ScanReviewStatus, RoundTrips) {
  const ScanReview review = finished_review();
  // The two values cover a set state and a null one, both of which must survive the round trip.
  for (const ReviewProgress& p : {build_review_progress(&review, true, "Reviewing", "x"),
                                  build_review_progress(nullptr, false, "", "")}) {
    EXPECT_EQ(json::from_json<ReviewProgress>(json::to_json(p)), p);
  }
  for (const ReviewStatusSummary& s : {build_review_status_summary(&review, false, ""),
                                       build_review_status_summary(nullptr, true, "e")}) {
    EXPECT_EQ(json::from_json<ReviewStatusSummary>(json::to_json(s)), s);
  }
}

}  // namespace
}  // namespace lumivane::scan_review
