/*
 * Checks the rules an archived workspace must meet and the order in which its image references are
 * collected. The cases start from a workspace with a valid record of every kind, alter it and
 * compare the resulting sentence. Separate tests show that the size of each list is judged before
 * the contents of any record, and that the collector reports an unreadable review target by
 * itself.
 */
#include "protocol/workspace/archive_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "protocol/json/json.h"
#include "tests/support/numbers.h"
#include "tests/support/text.h"

namespace lumivane::workspace {
namespace {

using lumivane::testing::kNaN;
// Nearly all failures share this one sentence, so a case cannot tell which rule refused it. Each
// case therefore has to break a single rule to mean anything.
const std::string kInvalid = "This is not a valid Lumivane workspace archive.";
// The annotation check's own sentence comes through unchanged, which lets the count test tell the
// two stages apart.
const std::string kColour = "Annotation colour must be #rrggbb.";
const std::string kOk;

using lumivane::testing::repeat;

// The UIDs are fixed and the frame alone varies, so the frame works as a tag for where a reference
// came from.
ImageReference ref(std::uint32_t frame) {
  return {"1.2.840.1", "1.2.840.1.2", "1.2.840.1.2.3", frame};
}

// Carries a display that passes the rules, so the cases can push its zoom, width or pan out of
// range one at a time.
SavedView view(std::uint32_t frame) {
  return {ref(frame), Display{400, 40, 1, {0, 0}, 0, false, false, false}};
}

// EXPECT is used because ASSERT cannot return from a function with a result. Bad text marks the
// test as failed and an empty value is handed on.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// One record of every kind, each valid, with frames 1 to 11 so that the order of the
// collected references shows.
Workspace valid_workspace() {
  Workspace w;
  // The review is kept as raw JSON and not as a struct, which is why its cases replace the whole
  // value. Its single target carries frame 1.
  w.scanReview = parse(R"({"state":"paused","targets":[{"target":{"studyUID":"1.2.840.1",)"
                       R"("seriesUID":"1.2.840.1.2","instanceUID":"1.2.840.1.2.3","frame":1}}]})");
  // The frames follow the order of collection, not the order of these statements: navigation is
  // filled early but holds frame 6.
  w.navigation.slots[0] = view(6);
  w.studyViews["study"].slots[1] = view(8);
  w.seriesViews["series"] = view(7);
  Annotation a;
  a.id = "a1";
  a.target = ref(2);
  a.color = "#b8f2d4";
  a.points = {{0, 0, 0}, {1, 1, 1}};
  a.normal = {0, 0, 1};
  w.annotations.push_back(a);
  w.keyImages.push_back({"k1", "Key image", view(3), "2024-01-01"});
  w.notes.push_back({"n1", ref(4), "a1", "A note", "2024-01-01"});
  Report r;
  r.id = "r1";
  r.studyUID = "1.2.840.1";
  r.observations.push_back({"o1", "Observation", view(5), ""});
  // An observation may lack a view; it passes the check and adds no reference to the collected
  // list.
  r.observations.push_back({"o2", "Without a view", std::nullopt, ""});
  w.reports.push_back(r);
  w.segmentations.push_back({"s1", "1.2.840.1", "series", "", "", "", "QUJD", {}});
  // Screenings are raw JSON as well, so the cases for them deal with missing and wrongly typed
  // members.
  w.orvexScreens.push_back(parse(R"({"id":"o1","studyUID":"1.2.840.1","labels":"QUJD"})"));
  w.studies.push_back({"1.2.840.1", "CT chest", std::nullopt});
  return w;
}

// Folds success and failure into one string, so that a single comparison covers both.
std::string outcome(const Workspace& w) {
  const auto checked = check_archive_workspace(w);
  return checked ? kOk : checked.error();
}

TEST(ArchiveCheck, BoundariesOfEveryRule) {
  // Exactly at the UID limit; one more character fails. The limit counts characters, as 200
  // two-byte ones, 400 bytes in all, also pass. The lambdas that use this string capture it by
  // reference, so it has to outlive the loop below.
  const std::string u200 = std::string(200, '1');
  // Limits are tested in pairs where possible. Frames run from 1 to 2000 and zoom from 0.01 to
  // 100, both ends included. Width must be above 0, and 1e10 is still accepted. NaN is refused for
  // zoom, width and pan. Emptiness is judged field by field: an empty report text or template id
  // passes, while an empty key image name, observation text or note annotation id does not.
  const struct {
    const char* name;
    std::function<void(Workspace&)> change;
    std::string want;
  } cases[] = {
      {"valid", [](Workspace&) {}, kOk},
      {"version 2", [](Workspace& w) { w.version = 2; }, kInvalid},
      {"study UID of 200", [&](Workspace& w) { w.notes[0].target.studyUID = u200; }, kOk},
      {"study UID of 201", [&](Workspace& w) { w.notes[0].target.studyUID = u200 + "1"; },
       kInvalid},
      {"200 two-byte characters",
       [](Workspace& w) { w.notes[0].target.seriesUID = repeat("\xC3\xA9", 200); }, kOk},
      {"empty instance UID", [](Workspace& w) { w.notes[0].target.instanceUID.clear(); }, kInvalid},
      {"frame 0", [](Workspace& w) { w.notes[0].target.frame = 0; }, kInvalid},
      {"frame 1", [](Workspace& w) { w.notes[0].target.frame = 1; }, kOk},
      {"frame 2000", [](Workspace& w) { w.notes[0].target.frame = 2000; }, kOk},
      {"frame 2001", [](Workspace& w) { w.notes[0].target.frame = 2001; }, kInvalid},
      {"zoom 0.01", [](Workspace& w) { w.navigation.slots[0]->display->zoom = 0.01; }, kOk},
      {"zoom 100", [](Workspace& w) { w.navigation.slots[0]->display->zoom = 100; }, kOk},
      {"zoom below 0.01", [](Workspace& w) { w.navigation.slots[0]->display->zoom = 0.0099; },
       kInvalid},
      {"zoom NaN", [](Workspace& w) { w.navigation.slots[0]->display->zoom = kNaN; }, kInvalid},
      {"width 0", [](Workspace& w) { w.seriesViews["series"].display->width = 0; }, kInvalid},
      {"width 1e10", [](Workspace& w) { w.seriesViews["series"].display->width = 1e10; }, kOk},
      {"width NaN", [](Workspace& w) { w.seriesViews["series"].display->width = kNaN; }, kInvalid},
      {"pan y NaN", [](Workspace& w) { w.studyViews["study"].slots[1]->display->pan[1] = kNaN; },
       kInvalid},
      {"no display", [](Workspace& w) { w.keyImages[0].view.display.reset(); }, kOk},
      {"active 2", [](Workspace& w) { w.navigation.active = 2; }, kInvalid},
      {"both slots null", [](Workspace& w) { w.navigation.slots = {}; }, kOk},
      {"colour of five digits", [](Workspace& w) { w.annotations[0].color = "#b8f2d"; }, kColour},
      {"annotation target frame 0", [](Workspace& w) { w.annotations[0].target.frame = 0; },
       kInvalid},
      {"empty key image name", [](Workspace& w) { w.keyImages[0].name.clear(); }, kInvalid},
      {"note of 10,000 characters",
       [](Workspace& w) { w.notes[0].text = repeat("\xE2\x82\xAC", 10000); }, kOk},
      {"note of 10,001 characters", [](Workspace& w) { w.notes[0].text = std::string(10001, 'x'); },
       kInvalid},
      {"empty note annotation id", [](Workspace& w) { w.notes[0].annotationId = ""; }, kInvalid},
      {"500 observations",
       [](Workspace& w) { w.reports[0].observations.resize(500, w.reports[0].observations[0]); },
       kOk},
      {"501 observations",
       [](Workspace& w) { w.reports[0].observations.resize(501, w.reports[0].observations[0]); },
       kInvalid},
      {"empty observation text", [](Workspace& w) { w.reports[0].observations[1].text.clear(); },
       kInvalid},
      {"observation view frame 0",
       [](Workspace& w) { w.reports[0].observations[0].view->target.frame = 0; }, kInvalid},
      {"empty report text", [](Workspace& w) { w.reports[0].text.clear(); }, kOk},
      {"empty template id", [](Workspace& w) { w.reports[0].templateId = ""; }, kOk},
      {"template id of 301", [](Workspace& w) { w.reports[0].templateId = std::string(301, 't'); },
       kInvalid},
      {"empty report study UID", [](Workspace& w) { w.reports[0].studyUID = ""; }, kInvalid},
      {"201 structures", [](Workspace& w) { w.segmentations[0].structures.resize(201); }, kInvalid},
      {"labels of 12,000,000 bytes",
       [](Workspace& w) { w.segmentations[0].labels.assign(12'000'000, 'Q'); }, kOk},
      {"labels of 12,000,001 bytes",
       [](Workspace& w) { w.segmentations[0].labels.assign(12'000'001, 'Q'); }, kInvalid},
      {"series id of 2,001", [](Workspace& w) { w.segmentations[0].seriesId.assign(2001, 's'); },
       kInvalid},
      {"screening without id",
       [](Workspace& w) { w.orvexScreens[0] = parse(R"({"studyUID":""})"); }, kInvalid},
      {"screening id a number",
       [](Workspace& w) { w.orvexScreens[0] = parse(R"({"id":7,"studyUID":""})"); }, kInvalid},
      {"screening id of 101",
       [](Workspace& w) {
         // The length of the id is what fails here, since the following row passes with both
         // strings empty. That row also shows that labels of the wrong type are tolerated in a
         // screening, although a numeric id is not.
         w.orvexScreens[0] = parse(R"({"id":")" + std::string(101, 'i') + R"(","studyUID":""})");
       },
       kInvalid},
      {"screening labels a number",
       [](Workspace& w) { w.orvexScreens[0] = parse(R"({"id":"","studyUID":"","labels":5})"); },
       kOk},
      {"screening not an object", [](Workspace& w) { w.orvexScreens[0] = parse("[]"); }, kInvalid},
      {"example id of 1,000", [](Workspace& w) { w.studies[0].exampleId = std::string(1000, 'e'); },
       kOk},
      {"description of 501", [](Workspace& w) { w.studies[0].description.assign(501, 'd'); },
       kInvalid},
      {"review without targets", [](Workspace& w) { w.scanReview = parse("{}"); }, kInvalid},
      {"review with no targets", [](Workspace& w) { w.scanReview = parse(R"({"targets":[]})"); },
       kOk},
      {"target element without target",
       [](Workspace& w) { w.scanReview = parse(R"({"targets":[{}]})"); }, kInvalid},
      {"target element not an object",
       [](Workspace& w) { w.scanReview = parse(R"({"targets":[3]})"); }, kInvalid},
      {"review target only read, not ruled",
       [](Workspace& w) {
         // Empty UIDs and frame 0 would be refused in a note. In a review the target has to be
         // readable as an image reference, but the limits are not applied to it.
         w.scanReview = parse(
             R"({"targets":[{"target":{"studyUID":"","seriesUID":"","instanceUID":"","frame":0}}]})");
       },
       kOk},
      {"no review", [](Workspace& w) { w.scanReview.reset(); }, kOk},
  };
  for (const auto& c : cases) {
    // A fresh workspace for each case keeps one change, such as twelve million bytes of labels,
    // from reaching the next.
    Workspace w = valid_workspace();
    c.change(w);
    EXPECT_EQ(outcome(w), c.want) << c.name;
  }
}

TEST(ArchiveCheck, CountsComeBeforeAnyRecord) {
  Workspace many = valid_workspace();
  many.annotations[0].color = "red";
  // All 5,000 entries carry the bad colour, so getting the colour sentence proves that this count
  // is still allowed.
  many.annotations.resize(5000, many.annotations[0]);
  EXPECT_EQ(outcome(many), kColour);  // 5,000 pass the count and reach the annotation check
  // With 5,001 the general sentence replaces the colour one, so the count is judged before the
  // first annotation.
  many.annotations.push_back(many.annotations[0]);
  EXPECT_EQ(outcome(many), kInvalid);

  // Each row is one above its limit: 5,000 for key images and notes, 2,000 for reports and
  // studies, 500 for segmentations and screenings. The added entries are copies of a valid record,
  // so the size alone is at fault.
  const struct {
    const char* name;
    std::function<void(Workspace&)> grow;
  } over[] = {
      {"key images", [](Workspace& w) { w.keyImages.resize(5001, w.keyImages[0]); }},
      {"notes", [](Workspace& w) { w.notes.resize(5001, w.notes[0]); }},
      {"reports", [](Workspace& w) { w.reports.resize(2001, w.reports[0]); }},
      {"segmentations", [](Workspace& w) { w.segmentations.resize(501, w.segmentations[0]); }},
      {"screenings", [](Workspace& w) { w.orvexScreens.resize(501, w.orvexScreens[0]); }},
      {"studies", [](Workspace& w) { w.studies.resize(2001, w.studies[0]); }},
  };
  for (const auto& c : over) {
    Workspace big = valid_workspace();
    big.annotations[0].color = "red";  // would fail later, with its own sentence
    c.grow(big);
    // If any of these counts were checked after the annotations, the colour sentence would appear
    // instead.
    EXPECT_EQ(outcome(big), kInvalid) << c.name;
  }
}

TEST(ArchiveCheck, ImageReferencesAreCollectedInTheirOrder) {
  auto refs = collect_archive_image_refs(valid_workspace());
  ASSERT_TRUE(refs) << refs.error();
  // Comparing frames is enough to prove the order, because each reference in the sample workspace
  // has its own number.
  std::vector<std::uint32_t> frames;
  for (const ImageReference& r : *refs) frames.push_back(r.frame);
  // review, annotation, key image, note, observation, navigation, series view, study view
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  Workspace w = valid_workspace();
  // A null target cannot be read as a reference. The collector reports this itself, without the
  // archive check having run first.
  w.scanReview = parse(R"({"targets":[{"target":null}]})");
  EXPECT_EQ(collect_archive_image_refs(w).error(), kInvalid);
  w.scanReview.reset();
  // Without the review the other seven references remain, so a missing review is not an error for
  // the collector.
  EXPECT_EQ(collect_archive_image_refs(w)->size(), 7u);
}

}  // namespace
}  // namespace lumivane::workspace
