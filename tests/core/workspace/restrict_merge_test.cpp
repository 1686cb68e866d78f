/*
 * Pins down how a workspace is cut to chosen studies and how an archive's workspace is laid over a
 * saved one. Small helpers build records whose UIDs all derive from one study name, so a single
 * letter decides which study a record belongs to. The inputs are built in memory and the results
 * compared there, with no library or file involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/workspace/restore_merge.h"
#include "core/workspace/workspace_restrict.h"
#include "protocol/json/json.h"

namespace lumivane::core::workspace {
namespace {

namespace ws = ::lumivane::workspace;

// Series and instance derive from the study: on("A") refers to A, A.1, A.1.1 at frame 1.
ws::ImageReference on(const std::string& study, std::uint32_t frame = 1) {
  return {study, study + ".1", study + ".1.1", frame};
}

ws::Annotation study_annotation(const std::string& id, const std::string& study,
                                const std::string& label = "") {
  ws::Annotation a;
  a.id = id;
  a.target = on(study);
  a.color = "#000000";
  a.label = label;
  a.points = {{0, 0, 0}, {1, 1, 1}};
  return a;
}

// `targets` is pasted in as raw JSON so that a case can give targets of the wrong shape. It must
// still parse, because the result is dereferenced without a check.
json::Value review(const std::string& targets, const std::string& status = "running") {
  return *json::parse(R"({"status":")" + status + R"(","targets":)" + targets + "}");
}

TEST(RestrictWorkspace, KeepsOnlyWhatBelongsToTheChosenStudies) {
  ws::Workspace w;
  w.annotations = {study_annotation("a", "A"), study_annotation("b", "B")};
  ws::Report with_study, without;
  with_study.id = "r1";
  with_study.studyUID = "A";
  without.id = "r2";
  // A record that names no study belongs to none of the chosen ones, so r2 and the screen "p" have
  // to go just like the records of study B.
  w.reports = {with_study, without};
  w.orvexScreens = {*json::parse(R"({"id":"o","studyUID":"A"})"), *json::parse(R"({"id":"p"})")};
  w.studies = {{"A", "", std::nullopt}, {"B", "", "ex"}};
  w.navigation.screen = ws::Screen::viewer;
  w.navigation.slots = {ws::SavedView{on("B"), std::nullopt}, ws::SavedView{on("A"), std::nullopt}};
  w.navigation.split = true;
  // The active slot is the one showing study A, so the reset expected below cannot come from
  // looking at the active slot alone.
  w.navigation.active = 1;
  w.scanReview = review(R"([{"target":{"studyUID":"A"}}])");

  const ws::Workspace r = restrict_workspace_to_studies(w, {"A"});
  ASSERT_EQ(r.annotations.size(), 1u);
  EXPECT_EQ(r.annotations[0].id, "a");
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].id, "r1");
  EXPECT_EQ(r.orvexScreens.size(), 1u);
  EXPECT_EQ(r.studies.size(), 1u);
  // The first slot shows another study: back to the library, even though the second is ours.
  EXPECT_EQ(r.navigation.screen, ws::Screen::library);
  EXPECT_FALSE(r.navigation.slots[0] || r.navigation.slots[1]);
  EXPECT_FALSE(r.navigation.split);
  EXPECT_EQ(r.navigation.active, 0);
  // The archive's review is paused; the input is left as it was.
  EXPECT_EQ(json::to_json(*r.scanReview),
            R"({"status":"paused","targets":[{"target":{"studyUID":"A"}}]})");
  EXPECT_EQ(w.scanReview->as_object().find("status")->as_string(), "running");
}

TEST(RestrictWorkspace, AReviewGoesWithAnyTargetOutsideTheChoice) {
  // A review is kept or dropped whole, never trimmed to its matching targets. An empty list has no
  // target outside the choice and stays; a numeric studyUID or a missing target cannot be matched
  // to a chosen study, so the review goes.
  const struct {
    std::string targets;
    bool kept;
  } cases[] = {{"[]", true},
               {R"([{"target":{"studyUID":"A"}},{"target":{"studyUID":"B"}}])", false},
               {R"([{"target":{"studyUID":1}}])", false},
               {R"([{}])", false}};
  for (const auto& c : cases) {
    ws::Workspace w;
    w.scanReview = review(c.targets);
    EXPECT_EQ(restrict_workspace_to_studies(w, {"A"}).scanReview.has_value(), c.kept) << c.targets;
  }
  ws::Workspace w;
  w.scanReview = review("[]");
  EXPECT_TRUE(restrict_workspace_to_studies(w, {}).scanReview) << "no choice keeps an empty one";
}

TEST(MergeRestoredWorkspace, SavedFirstThenTheArchiveByIdInPlace) {
  ws::Workspace saved, archive;
  // The label tells which version of a record won: "1" for the saved ones and for the new C, "2"
  // and "3" for the archive's B and A.
  saved.annotations = {study_annotation("A", "S", "1"), study_annotation("B", "S", "1")};
  archive.annotations = {study_annotation("B", "S", "2"), study_annotation("C", "S", "1"),
                         study_annotation("A", "S", "3")};
  saved.scanReview = review("[]", "paused");
  auto merged = merge_restored_workspace(saved, archive);
  ASSERT_TRUE(merged) << merged.error();
  std::string order;
  for (const auto& a : merged->annotations) order += a.id + a.label + " ";
  // The saved order A, B leads although the archive lists B, C, A. A and B take the archive's
  // content in their old places, and C, unknown to the saved side, is appended.
  EXPECT_EQ(order, "A3 B2 C1 ");
  EXPECT_EQ(merged->scanReview, saved.scanReview) << "an archive without a review keeps the saved";
  EXPECT_EQ(merged->version, 1u);
}

TEST(MergeRestoredWorkspace, AMergePastALimitIsRefused) {
  ws::Workspace saved, archive;
  // The prefixes "s" and "a" keep the ids apart, so nothing is replaced and the merge would hold
  // 3000 + 2500 = 5500 annotations.
  for (int i = 0; i < 3000; ++i)
    saved.annotations.push_back(study_annotation("s" + std::to_string(i), "S"));
  for (int i = 0; i < 2500; ++i)
    archive.annotations.push_back(study_annotation("a" + std::to_string(i), "S"));
  EXPECT_EQ(merge_restored_workspace(saved, archive).error(),
            "This is not a valid Lumivane workspace archive.");
}

}  // namespace
}  // namespace lumivane::core::workspace
