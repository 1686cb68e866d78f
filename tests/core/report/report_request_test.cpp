/*
 * Follows a report request from the entered fields to the text that comes back. The fields are
 * trimmed and measured, observations get the label of their image, the template becomes
 * instructions and the dictation a JSON line, and both go into one model request; the reply is
 * then checked, unwrapped and cut to length. Expected texts are mostly spelled out in full, so
 * order and spacing count. The fixed prompt blocks come from the shared header, so these tests pin
 * how the blocks are joined and not most of their wording.
 */
#include "core/report/report_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/report/report_prompt_text.h"
#include "protocol/json/json.h"
#include "tests/support/text.h"

namespace lumivane::core::report {
namespace {

using Observations = std::vector<ReportRequestObservation>;

using lumivane::testing::repeat;

// It takes four bytes in UTF-8, so it tells the ways of counting apart: 2,000 of them are 8,000
// bytes, 2,000 characters and 4,000 UTF-16 units.
const std::string kFourByte = "\xF0\x9F\x98\x80";  // one character, two UTF-16 code units

// The starting point for tests that change one field: it passes every limit, and its one
// observation has no image label.
ReportRequest valid_request() {
  return {"CT Chest", "FINDINGS:\nLungs clear.", {{"Small nodule.", std::nullopt}}};
}

// One study whose series number 3 holds an instance of 30 frames.
std::vector<lumivane::dicom::StudySummary> one_study() {
  // The three identifiers are the ones the dictation test refers to. Changing one here would make
  // its first observation lose its label.
  lumivane::dicom::Instance instance;
  instance.sopUID = "1.2.3.1";
  instance.seriesUID = "1.2.3";
  instance.frames = 30;
  lumivane::dicom::SeriesSummary series;
  series.uid = "1.2.3";
  series.number = 3;
  series.instances = {instance};
  lumivane::dicom::StudySummary study;
  study.id = "1.2";
  study.series = {series};
  return {study};
}

workspace::ReportObservation observation(std::string text,
                                         std::optional<workspace::ImageReference> target) {
  workspace::ReportObservation o;
  o.text = std::move(text);
  // Without a target the view stays unset, which stands for an observation made without an image.
  if (target) o.view = workspace::SavedView{*target, std::nullopt};
  return o;
}

TEST(ReportRequest, FieldLimitsCountUtf16CodeUnitsAfterTrimming) {
  // Most limits come as a pair, the last length accepted and the first refused. The content of
  // 20,000 carries three more blanks around it and still passes, because trimming comes before
  // counting. An empty label is allowed, while an empty name or observation is not.
  const struct {
    const char* name;
    void (*change)(ReportRequest&);
    bool valid;
  } cases[] = {
      {"as made", [](ReportRequest&) {}, true},
      {"name of 200", [](ReportRequest& r) { r.templateName = repeat("n", 200); }, true},
      {"name of 201", [](ReportRequest& r) { r.templateName = repeat("n", 201); }, false},
      {"name of spaces", [](ReportRequest& r) { r.templateName = " \t "; }, false},
      {"content of 20,000 with spaces around",
       [](ReportRequest& r) { r.templateContent = "  " + repeat("c", 20'000) + "\n"; }, true},
      {"content of 20,001", [](ReportRequest& r) { r.templateContent = repeat("c", 20'001); },
       false},
      {"no observation", [](ReportRequest& r) { r.observations.clear(); }, false},
      {"500 observations", [](ReportRequest& r) { r.observations.resize(500, {"x", {}}); }, true},
      {"501 observations", [](ReportRequest& r) { r.observations.resize(501, {"x", {}}); },
       false},
      {"observation of spaces", [](ReportRequest& r) { r.observations[0].text = "   "; }, false},
      {"observation of 4,000",
       [](ReportRequest& r) { r.observations[0].text = repeat("o", 4'000); }, true},
      {"observation of 4,001",
       [](ReportRequest& r) { r.observations[0].text = repeat("o", 4'001); }, false},
      {"2,000 astral characters",
       [](ReportRequest& r) { r.observations[0].text = repeat(kFourByte, 2'000); }, true},
      {"2,001 astral characters",
       [](ReportRequest& r) { r.observations[0].text = repeat(kFourByte, 2'001); }, false},
      {"label of 120", [](ReportRequest& r) { r.observations[0].imageLabel = repeat("l", 120); },
       true},
      {"label of 121", [](ReportRequest& r) { r.observations[0].imageLabel = repeat("l", 121); },
       false},
      {"empty label", [](ReportRequest& r) { r.observations[0].imageLabel = ""; }, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh request, so one change cannot leak into the next.
    ReportRequest request = valid_request();
    c.change(request);
    auto checked = validate_report_request_fields(request);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      // Every refusal carries the same message, whichever field caused it.
      EXPECT_EQ(checked.error().message, kInvalidReportRequest) << c.name;
    }
  }
  // Trimming goes beyond ASCII: the no-break space before "Nodule." is removed too. Line breaks
  // inside the content stay.
  auto trimmed = validate_report_request_fields(
      {" CT Chest\n", "\n FINDINGS:\nOk. \n", {{"\u00A0Nodule. ", std::nullopt}}});
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, (ReportRequest{"CT Chest", "FINDINGS:\nOk.", {{"Nodule.", std::nullopt}}}));
}

TEST(ReportRequest, TheDictationNamesEachObservationsImage) {
  workspace::Report report;
  // A label needs an instance found in the given studies and an image number within its frames.
  // Number 25 of 30 gets one, the unknown instance 9.9 and number 31 do not, and those
  // observations keep their text.
  report.observations = {
      observation("Nodule in the right lung.", workspace::ImageReference{"1.2", "1.2.3", "1.2.3.1", 25}),
      observation("No effusion.", std::nullopt),
      observation("Gone image.", workspace::ImageReference{"1.2", "1.2.3", "9.9", 1}),
      observation("Past the last frame.", workspace::ImageReference{"1.2", "1.2.3", "1.2.3.1", 31}),
  };
  ::lumivane::report::ReportTemplate chosen;
  chosen.name = "CT Chest";
  chosen.content = "FINDINGS:";
  const ReportRequest request = build_report_request(chosen, report, one_study());
  EXPECT_EQ(request.observations,
            (Observations{{"Nodule in the right lung.", "series 3, image 25"},
                          {"No effusion.", std::nullopt},
                          {"Gone image.", std::nullopt},
                          {"Past the last frame.", std::nullopt}}));

  // One observation with a label and one without are enough to show both forms of a line.
  const Observations two(request.observations.begin(), request.observations.begin() + 2);
  // In these raw strings \n is a backslash and an n, the JSON escape between two observations. The
  // label follows its text in square brackets.
  EXPECT_EQ(build_report_conversation(two),
            R"(json {"conversation":"Nodule in the right lung. [series 3, image 25]\nNo effusion."})");
  // An empty label counts as none, so no empty brackets appear. The quote and the tab come out
  // escaped.
  EXPECT_EQ(build_report_conversation(Observations{{"Quote \" and tab\t", ""}}),
            R"(json {"conversation":"Quote \" and tab\t"})");
}

TEST(ReportRequest, InstructionsNameTheSectionsAndSpaceTheirLines) {
  const std::string tail_of_prefilled = "\n\nSection details:\n";
  // Each line break inside a section becomes a blank line, while only the section's first line is
  // indented.
  const std::string findings =
      "- #### FINDINGS\n"
      "  Pre-filled section content (reproduce verbatim, replace only contradicted lines):\n"
      "  Lungs clear.\n\nNo effusion.\n";
  const std::string impression =
      "- #### IMPRESSION\n"
      "  Pre-filled section content (reproduce verbatim, replace only contradicted lines):\n"
      "  Normal.\n";
  // Only the section names and the section details vary. With no section found both are empty and
  // the fixed blocks still appear in the same order.
  const auto expected = [&](std::string_view names, std::string_view details) {
    return "system: " + std::string(kReportRoleBlock) + std::string(kReportFallbackBlock) +
           std::string(kReportFormatBlock) + std::string(names) + std::string(kReportMarkdownBlock) +
           std::string(kReportPrefilledBlock) + tail_of_prefilled + std::string(details) +
           std::string(kReportClosingBlock);
  };
  // Both contents must give the same text: blank lines, lines of spaces and carriage returns are
  // dropped before the lines are spaced again.
  for (const char* content : {
           "FINDINGS:\nLungs clear.\nNo effusion.\nIMPRESSION:\nNormal.",
           "FINDINGS:\n\n\nLungs clear.\n   \n\nNo effusion.\n\nIMPRESSION:\r\nNormal.\r\n",
       }) {
    const std::string text = build_report_instructions({"CT Chest", content, {}});
    EXPECT_EQ(text, expected("FINDINGS, IMPRESSION", findings + impression)) << content;
    // The names sit between two fixed blocks, and this checks that the seams read as one whole
    // sentence.
    EXPECT_NE(text.find("Use #### headings for each section: FINDINGS, IMPRESSION.\n"),
              std::string::npos);
  }
  // Neither line here is taken as a section heading, although both contain a colon.
  EXPECT_EQ(build_report_instructions({"Free", "Findings: none.\n1: first", {}}), expected("", ""));
}

TEST(ReportRequest, TheModelRequestIsWrittenInItsOrder) {
  const ReportRequest request = valid_request();
  // The two built texts go through to_json because they are JSON strings inside the request. The
  // conversation already contains JSON of its own, so its quotes are escaped a second time.
  const std::string want = "{\"model\":\"gpt-test\",\"instructions\":" +
                           json::to_json(build_report_instructions(request)) +
                           R"(,"input":[{"role":"user","content":)" +
                           json::to_json(build_report_conversation(request.observations)) +
                           R"(}],"reasoning":{"effort":"low"},"max_output_tokens":8000,"store":false})";
  EXPECT_EQ(
      json::to_json(ai::write_responses_request(build_report_model_request("gpt-test", request))),
      want);
}

// The status is pasted in as raw JSON, so callers pass a string with its quotes, or null. The text
// is escaped here. If parsing fails, the test records it and goes on with an empty value.
json::Value reply(std::string_view status_json, std::string_view text) {
  auto value = json::parse(R"({"status":)" + std::string(status_json) +
                           R"(,"output":[{"type":"message","content":[{"type":"output_text","text":)" +
                           json::to_json(std::string(text)) + "}]}]}");
  EXPECT_TRUE(value);
  return value ? std::move(*value) : json::Value();
}

TEST(ReportRequest, OnlyACompletedReplyWithTextIsAReport) {
  // A code fence around the report is taken off, with its language word. A reply that holds
  // nothing but a fence is no report, the status must match in case as well, and a reply that is
  // not an object gives no value.
  const struct {
    json::Value reply;
    std::optional<std::string> want;
  } cases[] = {
      {reply(R"("completed")", "```markdown\n#### FINDINGS\n\nLungs clear.\n```"),
       "#### FINDINGS\n\nLungs clear."},
      {reply(R"("incomplete")", "#### FINDINGS\n\nLungs clear."), std::nullopt},
      {reply(R"("completed")", "  \n```\n```\n"), std::nullopt},
      {reply(R"("Completed")", "Text"), std::nullopt},
      {reply("null", "Text"), std::nullopt},
      {json::Value("completed"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_report_reply(c.reply), c.want) << json::to_json(c.reply);
}

TEST(ReportRequest, ALongReportIsCutWithoutSplittingACharacter) {
  // 99,999 units, then a character of two units that would cross the limit.
  const std::string text = repeat("a", 99'999) + kFourByte + "b";
  const auto cut = read_report_reply(reply(R"("completed")", text));
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, repeat("a", 99'999));
  // Here it ends at exactly 100,000 and is kept; only the "b" after it goes.
  const auto exact = read_report_reply(reply(R"("completed")", repeat("a", 99'998) + kFourByte + "b"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, repeat("a", 99'998) + kFourByte);
}

}  // namespace
}  // namespace lumivane::core::report
