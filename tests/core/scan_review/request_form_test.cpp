// What the review's one-piece requests take from their replies: the output text only of
// a completed reply, read as one JSON document of the step's answer, here the plan's,
// through a Responses server on 127.0.0.1.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ai/responses_client.h"
#include "core/scan_review/review_api.h"
#include "core/scan_review/review_plan.h"
#include "protocol/scan_review/answers.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/responses_reply.h"
#include "tests/support/run_task.h"

namespace lumivane::core::scan_review {
namespace {

namespace sr = ::lumivane::scan_review;
using core::ai::testing::message_reply;
using lumivane::testing::run;

// The caller supplies this text and gets it back unchanged as the error, so the tests can compare
// it whole.
const std::string kPlanFailure(sr::plan_answer_failure);

// A valid plan answer with one checklist question. The plan text expected at the end of the last
// test is built from these values, so the two have to change together.
constexpr const char* kPlan =
    R"({"focus":"Lung nodules.","lookFor":["round opacities"],)"
    R"("reviewerInstructions":"Describe each image.","markPolicy":"Mark nodules.",)"
    R"("checklist":[{"id":"q1","question":"Is a nodule seen?"}]})";

// A completed reply whose output holds these items.
std::string completed_with(const std::string& output) {
  return R"({"id":"resp_1","status":"completed","output":[)" + output + "]}";
}

// The summary holds text that is itself valid JSON, so a reader that took text from the wrong kind
// of item would be caught.
const std::string kReasoningOnly = completed_with(
    R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"{\"a\":1}"}]})");

TEST(ReadCompletedOutputText, GivesTheTextOfACompletedReplyOnly) {
  // Pairs of a reply and the text expected from it, nullopt meaning a refusal. In the second row
  // the parts {"a": and 1} and a line feed come from two messages and join to one text. An empty
  // text counts as none, and the status has to be the string "completed": a missing one or the
  // value true is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {message_reply("completed", R"({"a":1})"), R"({"a":1})"},
      // Every output_text part of every message, joined with nothing between them.
      {completed_with(R"({"type":"reasoning","id":"rs_1","summary":[]},)"
                      R"({"type":"message","content":[{"type":"output_text","text":"{\"a\":"},)"
                      R"({"type":"output_text","text":"1}"}]},)"
                      R"({"type":"message","content":[{"type":"output_text","text":"\n"}]})"),
       "{\"a\":1}\n"},
      {kReasoningOnly, std::nullopt},
      {completed_with(R"({"type":"message","content":[{"type":"refusal","refusal":"No."}]})"),
       std::nullopt},
      {message_reply("completed", ""), std::nullopt},
      // Stopped at its output limit, though its text happens to be whole.
      {message_reply("incomplete", R"({"a":1})"), std::nullopt},
      {message_reply("failed", R"({"a":1})"), std::nullopt},
      {R"({"id":"resp_1","output":[{"type":"message","content":[{"type":"output_text","text":"x"}]}]})",
       std::nullopt},
      {R"({"id":"resp_1","status":true,"output":[{"type":"message","content":[{"type":"output_text","text":"x"}]}]})",
       std::nullopt},
      {R"([{"status":"completed"}])", std::nullopt},
  };
  for (const auto& [reply, text] : table) {
    // value() fails the test if a row is not JSON at all, so a slip in the table cannot pass for
    // an expected refusal.
    auto read = read_completed_output_text(json::parse(reply).value(), kPlanFailure);
    if (text) {
      ASSERT_TRUE(read) << reply;
      EXPECT_EQ(*read, *text) << reply;
    } else {
      ASSERT_FALSE(read) << reply;
      EXPECT_EQ(read.error(), kPlanFailure) << reply;
    }
  }
}

class PlanReplyTest : public core::ai::testing::ClientTest {
 protected:
  // The plan step of a one-image review, answered with `reply`.
  StepResult<PlanOutcome> plan_answered(const std::string& reply) {
    // A new provider for each call, so its request count starts from zero.
    core::ai::testing::FakeProvider fake;
    fake.post("/v1/responses", [reply](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply, "application/json");
    });
    fake.start();
    auto client =
        std::make_shared<core::ai::ResponsesClient>(fake.url("/v1"), "sk-test", cloud_http());
    ScanReview review;
    review.options.instruction = "Look for nodules.";
    review.targets.push_back(
        {{"1.2", "1.2.3", "1.2.3.4", 1}, "S1", 1, 1, std::string(64, 'a'), std::nullopt});
    // Runs the step to its end here, while the local provider is still there to answer.
    auto planned =
        run(plan_review(client, "main-model", review, {}, core::runtime::make_stop_flag()));
    // One request even when the reply is unusable: the step does not ask again. EXPECT is needed
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(fake.count(), 1u);
    return planned;
  }
};

// Only space, tab, line feed and carriage return may follow the answer's one document.
TEST_F(PlanReplyTest, ReadsOneDocumentOfACompletedReply) {
  const std::string plan = kPlan;
  // A second plan, a sentence or a no-break space (bytes C2 A0) after the plan makes the whole
  // answer unusable, though the plan before it is complete. The incomplete reply carries the same
  // good text and fails on its status alone.
  const std::vector<std::pair<std::string, bool>> table = {
      {message_reply("completed", plan), true},
      {message_reply("completed", plan + "\n"), true},
      {message_reply("completed", plan + " \t\r\n"), true},
      {message_reply("completed", plan + plan), false},
      {message_reply("completed", plan + "\nThe plan is above."), false},
      {message_reply("completed", plan + "\xC2\xA0"), false},
      {message_reply("incomplete", plan), false},
      {kReasoningOnly, false},
  };
  for (const auto& [reply, read] : table) {
    auto planned = plan_answered(reply);
    if (read) {
      ASSERT_TRUE(planned) << reply << ": " << planned.error().message;
      // The plan becomes labelled lines in a fixed order, with the marking policy ahead of the
      // reviewer instructions although the JSON has them the other way round. The checklist is
      // returned separately.
      EXPECT_EQ(planned->plan,
                "Focus: Lung nodules.\nLook for: round opacities\nMarking: Mark nodules.\n"
                "Reviewer instructions: Describe each image.");
      ASSERT_EQ(planned->checklist.size(), 1u);
      EXPECT_EQ(planned->checklist[0].id, "q1");
    } else {
      ASSERT_FALSE(planned) << reply;
      EXPECT_EQ(planned.error().message, kPlanFailure) << reply;
      // A bad answer has to be told apart from a run that was stopped through its stop flag.
      EXPECT_FALSE(is_stopped(planned.error()));
    }
  }
}

}  // namespace
}  // namespace lumivane::core::scan_review
