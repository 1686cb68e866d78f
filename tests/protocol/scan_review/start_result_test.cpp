/*
 * Pins the JSON text of a review start result for a review that started and one that did not: both
 * write the same five keys, so a failed start still carries an empty id, a zero total and a scope.
 */
#include "protocol/scan_review/start_result.h"

#include <gtest/gtest.h>

namespace lumivane::scan_review {
namespace {

TEST(ReviewStartResult, WrittenWithAllFiveKeys) {
  EXPECT_EQ(serialize_review_start_result(
                {true, "review-1", 240, ReviewScope::study, "Reviewing 240 images."}),
            R"({"started":true,"id":"review-1","total":240,"scope":"study",)"
            R"("message":"Reviewing 240 images."})");
  EXPECT_EQ(serialize_review_start_result({false, "", 0, ReviewScope::series, "Open a series."}),
            R"({"started":false,"id":"","total":0,"scope":"series","message":"Open a series."})");
}

}  // namespace
}  // namespace lumivane::scan_review
