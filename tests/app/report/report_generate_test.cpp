/*
 * Checks the report commands end to end: a command goes through the application to a model server
 * on loopback, and the reply and the recorded request are compared. An observation containing
 * [hold] keeps the server from answering until the gate opens, which lets a test act while a
 * generation is running. Several tests then look at the running generation's stop flag, because
 * the slot has to be empty once a generation ends. The clipboard command is tested without a
 * server.
 */
#include "app/report/report_generate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/report/clipboard_write.h"
#include "app/report/template_commands.h"
#include "core/ai/setup/ai_config.h"
#include "core/library/study_library.h"
#include "core/report/report_request.h"
#include "tests/app/report/report_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using testing::completed_reply;
using testing::dictation_of;
using testing::json_of;
using testing::observation;
using testing::rejection;
using testing::report_json;
using testing::ReportGenerateTest;
using testing::TestApp;
using namespace std::chrono_literals;

TEST_F(ReportGenerateTest, RefusesInItsOrder) {
  const std::string chest = R"("ct/chest")";
  const std::string some = observation("Small nodule.");
  // The calls meet the refusals in turn. This one lacks both a template and observations, so its
  // answer shows which is looked at first.
  EXPECT_EQ(rejection(generate(report_json("null", {}))), kChooseTemplateFirst);
  EXPECT_EQ(rejection(generate(report_json(R"("ct/missing")", {some}))), kChooseTemplateFirst);
  EXPECT_EQ(rejection(generate(report_json(chest, {}))), kAddObservationFirst);
  set_setting("AI_MODE", "off");
  EXPECT_EQ(rejection(generate(report_json(chest, {some}))), core::ai::kAiOffText);

  // Starting the server also sets AI_MODE back to cloud; otherwise the call would still be refused
  // because AI is off. One blank observation beside a good one is enough to refuse the request.
  answer_with(completed_reply("completed", "#### FINDINGS\n\nOk."));
  EXPECT_EQ(rejection(generate(report_json(chest, {some, observation(" \t ")}))),
            core::report::kInvalidReportRequest);
  EXPECT_EQ(fake_.count(), 0u);
  EXPECT_EQ(running_generation(), std::nullopt);

  // Without templates nothing else is looked at.
  fs::remove_all(resources_.path() / "templates");
  // The null template gave kChooseTemplateFirst above; here the missing templates are reported
  // instead.
  TestApp bare(resources_.path());
  EXPECT_EQ(
      rejection(bare.call("report_generate", R"({"report":)" + report_json("null", {}) + "}")),
      kTemplatesNotLoaded);
}

TEST_F(ReportGenerateTest, SendsTheTemplateAndDictationAndAnswersTheCleanedText) {
  t().add_images({testing::kPydicomFiles / "MR_small.dcm"});
  const auto studies = core::library::snapshot_studies(*t().state().library);
  ASSERT_EQ(studies.size(), 1u);
  const auto& series = studies[0].series.at(0);
  // The view points at an image by the ids the library holds; the dictation then names it as
  // [series 1, image 1].
  const std::string view = R"({"target":{"studyUID":)" + json::to_json(studies[0].id) +
                           R"(,"seriesUID":)" + json::to_json(series.uid) + R"(,"instanceUID":)" +
                           json::to_json(series.instances.at(0).sopUID) + R"(,"frame":1}})";
  // The reply is wrapped in a code fence, which the cleaned text must no longer have.
  answer_with(completed_reply(
      "completed",
      "```markdown\n#### FINDINGS\n\nLungs clear.\n\nSmall nodule (series 1, image 1).\n```"));

  const CommandReply reply = generate(report_json(
      R"("ct/chest")", {observation("  Small nodule.", view), observation("No effusion.")}));
  EXPECT_EQ(
      reply,
      (CommandReply{true, json::to_json(std::string("#### FINDINGS\n\nLungs clear.\n\nSmall nodule "
                                                    "(series 1, image 1)."))}));
  EXPECT_EQ(running_generation(), std::nullopt);

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  const json::Value body = json_of(requests[0].body);
  // Compared as an ordered list, so an added, missing or moved member fails.
  std::vector<std::string> keys;
  for (const auto& member : body.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "instructions", "input", "reasoning",
                                            "max_output_tokens", "store"}));
  // Each observation is trimmed, its image label follows it, and the observations are joined by a
  // line break. In the raw string \n is the two-character JSON escape.
  EXPECT_EQ(dictation_of(requests[0].body),
            R"(json {"conversation":"Small nodule. [series 1, image 1]\nNo effusion."})");
  const std::string instructions = body.as_object().find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("system: ")) << instructions.substr(0, 40);
  EXPECT_NE(instructions.find("Use #### headings for each section: FINDINGS, IMPRESSION.\n"),
            std::string::npos);
  // The template's FINDINGS lines are carried over, and the single line break between them becomes
  // an empty line.
  EXPECT_NE(instructions.find(
                "Section details:\n- #### FINDINGS\n  Pre-filled section content (reproduce "
                "verbatim, replace only contradicted lines):\n  Lungs clear.\n\nNo effusion.\n"
                "- #### IMPRESSION\n"),
            std::string::npos);
  EXPECT_EQ(json::to_json(*body.as_object().find("reasoning")), R"({"effort":"low"})");
  EXPECT_EQ(json::to_json(*body.as_object().find("max_output_tokens")), "8000");
  EXPECT_EQ(json::to_json(*body.as_object().find("store")), "false");
  EXPECT_EQ(body.as_object().find("model")->as_string(), "gpt-6-nova");  // the chosen model
}

TEST_F(ReportGenerateTest, AnIncompleteReplyIsNoReport) {
  // The text itself would pass for a report; the status alone makes the call fail.
  answer_with(completed_reply("incomplete", "#### FINDINGS\n\nLungs clear."));
  EXPECT_EQ(rejection(generate(report_json(R"("ct/chest")", {observation("Ok.")}))),
            kReportNotWritten);
  EXPECT_EQ(running_generation(), std::nullopt);
}

TEST_F(ReportGenerateTest, StopEndsTheRunningGenerationAtOnce) {
  answer_with(completed_reply("completed", "Too late."));
  auto running = generate_later(report_json(R"("ct/chest")", {observation("Nodule. [hold]")}));
  // The stop must find a generation in progress, so the request has to reach the server first.
  wait_for_requests(1);
  ASSERT_NE(running_generation(), std::nullopt);

  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(t().call("report_stop").json, "null");
  // Returns although the gate is still closed; TearDown opens it so that the server's handler can
  // finish.
  const CommandReply reply = running.get();
  // The model server still holds its answer: the stop, not the answer, ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
  EXPECT_EQ(rejection(reply), kReportStopped);
  EXPECT_EQ(running_generation(), std::nullopt);
  // With nothing running a stop still answers null.
  EXPECT_EQ(t().call("report_stop").json, "null");
}

TEST_F(ReportGenerateTest, ANewerGenerationStopsTheOlderWhichLeavesItsSlotAlone) {
  answer_with(completed_reply("completed", "#### IMPRESSION\n\nNormal."));
  auto older = generate_later(report_json(R"("ct/chest")", {observation("First. [hold]")}));
  wait_for_requests(1);
  const auto first = running_generation();
  ASSERT_NE(first, std::nullopt);

  auto newer = generate_later(report_json(R"("ct/chest")", {observation("Second. [hold]")}));
  // Waiting for the older one to end matters: had it emptied the slot on its way out, the newer
  // flag would be missing below.
  EXPECT_EQ(rejection(older.get()), kReportStopped);
  wait_for_requests(2);
  // The older one ended while the newer one waits for its answer: the slot is the newer's.
  const auto second = running_generation();
  ASSERT_NE(second, std::nullopt);
  EXPECT_NE(*second, *first);

  // Both held requests may be answered now, but only the newer call is still waiting.
  gate_.open();
  EXPECT_EQ(newer.get(), (CommandReply{true, R"("#### IMPRESSION\n\nNormal.")"}));
  EXPECT_EQ(running_generation(), std::nullopt);
}

TEST(ClipboardWrite, WritesTheTextAndTheHtmlFormWhenGiven) {
  TestApp t;
  EXPECT_EQ(t.call("clipboard_write", R"({"text":"Impression: normal."})").json, "null");
  auto written = t.app().clipboard();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->text, "Impression: normal.");
  // An omitted html stays absent rather than becoming an empty string.
  EXPECT_EQ(written->html, std::nullopt);

  EXPECT_EQ(t.call("clipboard_write", R"({"text":"Normal.","html":"<p><b>Normal.</b></p>"})").json,
            "null");
  written = t.app().clipboard();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->text, "Normal.");
  EXPECT_EQ(written->html, "<p><b>Normal.</b></p>");

  t.app().refuse_clipboard(true);
  EXPECT_EQ(rejection(t.call("clipboard_write", R"({"text":"Other."})")), kClipboardUnavailable);
  // The refused write leaves the text of the earlier one in place.
  EXPECT_EQ(t.app().clipboard()->text, "Normal.");
}

}  // namespace
}  // namespace lumivane::app
