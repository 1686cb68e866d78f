/*
 * Probes the validators for requests and answers of a scan review at the edges of what they
 * accept. Most tests start from a valid base and pass a table of named edits to expect_cases,
 * together with the expected reason, or "ok", and the validator. The limits are tried mainly with
 * the last accepted and the first refused size. Some validators also trim text in place, so
 * separate checks after the tables call them directly and look at the changed record. Where an
 * edit breaks two rules at once, the expected reason fixes the order of the checks.
 */
#include "protocol/scan_review/request_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

using namespace testing;

// Image data shared by the captures and the measure request. It has to stay longer than 20
// characters, because two cases insert at position 20, and std::string::insert throws when the
// position lies past the end.
const std::string kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A capture that passes, with the id as its one variable part, so that lists can hold distinct
// captures. The orientation is filled in, and cases below write through it without testing for it
// first.
ReviewCapture capture(const std::string& id) {
  return {id,  "S2", "CT", 1, 40, {"Lung", 1500, -600}, CaptureOrientation{"R", "L", "A", "P"},
          kPng};
}

// Each label may be empty and may hold up to four UTF-16 code units. A character outside the basic
// plane counts as two: two of them make 4 and pass, and the last row's two plus a letter make 2 +
// 2 + 1 = 5 and fail.
TEST(ScanReviewRequestChecks, Orientation) {
  using O = CaptureOrientation;
  // The rows rely on starting from an unedited base each time: had the five-letter top stayed in
  // place, the row after it could not be "ok".
  expect_cases<O>(
      O{"R", "L", "A", "P"},
      {
          {"letters", [](O&) {}, "ok"},
          {"empty", [](O& o) { o = {}; }, "ok"},
          {"four letters", [](O& o) { o.bottom = "PIRL"; }, "ok"},
          {"five letters", [](O& o) { o.top = "AIRLS"; }, "Invalid orientation."},
          {"two astral", [](O& o) { o.left = astral(2); }, "ok"},
          {"three astral", [](O& o) { o.right = astral(2) + "L"; }, "Invalid orientation."},
      },
      validate_orientation_labels);
}

TEST(ScanReviewRequestChecks, ImageCapture) {
  using C = ReviewCapture;
  // One message covers every image data fault, whether it is length, leading characters or
  // alphabet, so the row name is what tells these cases apart.
  const std::string data = "Invalid image data.";
  // The id must not be empty but is not trimmed, since a single space passes. Fifty astral
  // characters are 100 units and pass; one more letter makes 101. The window needs a finite width
  // above zero and a finite center, which may be negative. Data runs from 12 to 4000000 characters
  // without spaces, line breaks or url-safe signs. The last row breaks slice and data together and
  // expects the slice's reason, so that check has to come first.
  expect_cases<C>(
      capture("c1"),
      {
          {"as captured", [](C&) {}, "ok"},
          {"empty id", [](C& c) { c.captureId.clear(); }, "Invalid capture id."},
          {"id 100", [](C& c) { c.captureId = astral(50); }, "ok"},
          {"id 101", [](C& c) { c.captureId = astral(50) + "x"; }, "Invalid capture id."},
          {"id of a space", [](C& c) { c.captureId = " "; }, "ok"},
          {"empty alias and modality", [](C& c) { c.series.clear(), c.modality.clear(); }, "ok"},
          {"alias 101", [](C& c) { c.series = units(101); }, "Invalid series alias."},
          {"modality 16", [](C& c) { c.modality = units(16); }, "ok"},
          {"modality 17", [](C& c) { c.modality = units(17); }, "Invalid modality."},
          {"slice 0", [](C& c) { c.slice = 0; }, "Invalid image number."},
          {"count 0", [](C& c) { c.count = 0; }, "Invalid image number."},
          {"window name 50", [](C& c) { c.window.name = units(50); }, "ok"},
          {"window name 51", [](C& c) { c.window.name = units(51); }, "Invalid window name."},
          {"width 0", [](C& c) { c.window.width = 0; }, "Invalid window."},
          {"width negative", [](C& c) { c.window.width = -1; }, "Invalid window."},
          {"width NaN", [](C& c) { c.window.width = std::nan(""); }, "Invalid window."},
          {"center infinite", [](C& c) { c.window.center = INFINITY; }, "Invalid window."},
          {"orientation of five", [](C& c) { c.orientation->left = "RIGHT"; },
           "Invalid orientation."},
          {"no orientation", [](C& c) { c.orientation.reset(); }, "ok"},
          {"data of 12", [](C& c) { c.data = "iVBORw0KGgo="; }, "ok"},
          {"data of 11", [](C& c) { c.data = "iVBORw0KGgo"; }, data},
          {"JPEG data", [](C& c) { c.data = "/9j/4AAQSkZJRgABAQ"; }, data},
          {"space in data", [](C& c) { c.data.insert(20, " "); }, data},
          {"line break in data", [](C& c) { c.data.insert(20, "\n"); }, data},
          {"url-safe data", [](C& c) { c.data += "-_"; }, data},
          {"data 4000000", [](C& c) { c.data.resize(4'000'000, 'A'); }, "ok"},
          {"data 4000001", [](C& c) { c.data.resize(4'000'001, 'A'); }, data},
          {"first failure only", [](C& c) { c.slice = 0, c.data.clear(); },
           "Invalid image number."},
      },
      validate_image_capture);
}

TEST(ScanReviewRequestChecks, BatchRequest) {
  using B = BatchReviewRequest;
  // Filled by position, so a member added in the middle of the struct would shift the values after
  // it. Two captures with different ids let a case create a duplicate by rewriting one of them.
  const B base{"Find nodules",
               true,
               false,
               "",
               "",
               {{"q1", "Nodule?"}},
               0,
               40,
               {capture("c1"), capture("c2")}};
  // Progress is checked number by number: completed runs from 0 to 100000 and total from 1 to
  // 100000, but they are not compared, so 41 of 40 passes. An instruction made of spaces and a
  // byte order mark counts as empty. Images are checked one by one before their ids are compared,
  // which is why a repeated capture with slice 0 is reported for its image number. Ids are
  // compared with case, so c1 and C1 differ.
  expect_cases<B>(
      base,
      {
          {"as made", [](B&) {}, "ok"},
          {"instruction of spaces", [](B& b) { b.instruction = " \xEF\xBB\xBF "; },
           "Invalid review instruction."},
          {"instruction 4000", [](B& b) { b.instruction = units(4000); }, "ok"},
          {"instruction 4001", [](B& b) { b.instruction = units(4001); },
           "Invalid review instruction."},
          {"summary 6000", [](B& b) { b.previousSummary = astral(3000); }, "ok"},
          {"summary 6001", [](B& b) { b.previousSummary = units(6001); }, "Invalid summary."},
          {"plan 3000", [](B& b) { b.plan = units(3000); }, "ok"},
          {"plan 3001", [](B& b) { b.plan = units(3001); }, "Invalid plan."},
          {"no checklist", [](B& b) { b.checklist.clear(); }, "ok"},
          {"seven items",
           [](B& b) {
             // Seven is one more than a checklist may hold. The items themselves are acceptable,
             // so the count alone causes the refusal.
             b.checklist.assign(7, {"q1", "?"});
           },
           "Invalid checklist."},
          {"id q0", [](B& b) { b.checklist[0].id = "q0"; }, "Invalid checklist id."},
          {"question empty", [](B& b) { b.checklist[0].question = "\t"; },
           "Invalid checklist question."},
          {"question 200", [](B& b) { b.checklist[0].question = units(200); }, "ok"},
          {"question 201", [](B& b) { b.checklist[0].question = units(201); },
           "Invalid checklist question."},
          {"completed 100000", [](B& b) { b.completed = 100000; }, "ok"},
          {"completed 100001", [](B& b) { b.completed = 100001; }, "Invalid progress."},
          {"completed above total", [](B& b) { b.completed = 41; }, "ok"},
          {"total 0", [](B& b) { b.total = 0; }, "Invalid progress."},
          {"total 100001", [](B& b) { b.total = 100001; }, "Invalid progress."},
          {"no images", [](B& b) { b.images.clear(); }, "Invalid number of images."},
          {"eight images",
           [](B& b) {
             b.images.clear();
             // Runs from a to h, giving eight distinct ids, since equal ones would be refused as
             // duplicates. The nine-image row can repeat one id because the count is checked
             // first.
             for (char c = 'a'; c < 'i'; ++c) b.images.push_back(capture(std::string(1, c)));
           },
           "ok"},
          {"nine images", [](B& b) { b.images.resize(9, capture("x")); },
           "Invalid number of images."},
          {"bad image", [](B& b) { b.images[1].window.width = 0; }, "Invalid window."},
          {"same capture id", [](B& b) { b.images[1].captureId = "c1"; },
           "Duplicate image captures."},
          {"same id, other case", [](B& b) { b.images[1].captureId = "C1"; }, "ok"},
          {"bad image before duplicate",
           [](B& b) { b.images[1] = capture("c1"), b.images[1].slice = 0; },
           "Invalid image number."},
      },
      validate_batch_review_request);
  // The validator takes the request by reference and writes the trimmed texts back, so the
  // caller's own record changes.
  B padded = base;
  // Trimming goes beyond ASCII: the bytes E2 80 A8 are U+2028, a line separator, and C2 85 are
  // U+0085, next line. Both have to go along with the spaces beside them.
  padded.instruction = "\xE2\x80\xA8 Find nodules \xC2\x85";
  padded.checklist[0].question = "  Nodule?  ";
  // The call does the trimming, so it must run before the two comparisons that follow.
  ASSERT_TRUE(validate_batch_review_request(padded));
  EXPECT_EQ(padded.instruction, "Find nodules");
  EXPECT_EQ(padded.checklist[0].question, "Nodule?");
}

TEST(ScanReviewRequestChecks, MeasureRequest) {
  using M = MeasureRequest;
  // The request adds the image data to the members it inherits from MeasureRequestText. The cast
  // assigns the inherited part in one go, and the data is set separately after it.
  M base;
  static_cast<MeasureRequestText&>(base) = {"Aorta",
                                            MeasureKind::length,
                                            "S2",
                                            "CT",
                                            12,
                                            CaptureOrientation{"R", "L", "A", "P"},
                                            {{0.25, 0.5}, {0.75, 0.5}},
                                            MeasureMode::refine};
  base.data = kPng;
  // A measure request needs exactly two earlier points. The coordinates are fractions from 0 to 1
  // with both ends included, and NaN is refused along with values just outside. The image crop
  // follows the same rule as a capture's data: 11 characters are too few.
  expect_cases<M>(
      base,
      {
          {"as made", [](M&) {}, "ok"},
          {"label 200", [](M& m) { m.label = units(200); }, "ok"},
          {"label 201", [](M& m) { m.label = units(201); }, "Invalid label."},
          {"alias 101", [](M& m) { m.series = units(101); }, "Invalid series alias."},
          {"modality 17", [](M& m) { m.modality = units(17); }, "Invalid modality."},
          {"slice 0", [](M& m) { m.slice = 0; }, "Invalid image number."},
          {"orientation of five", [](M& m) { m.orientation->top = "AAAAA"; },
           "Invalid orientation."},
          {"one point", [](M& m) { m.previous.pop_back(); }, "Invalid points."},
          {"three points",
           [](M& m) {
             // The added point is valid in itself, so three points fail by number and not by
             // position.
             m.previous.push_back({0, 0});
           },
           "Invalid points."},
          {"no points", [](M& m) { m.previous.clear(); }, "Invalid points."},
          {"coordinates 0 and 1",
           [](M& m) {
             // Puts all four coordinates on a limit, 0 or 1, to show that the range includes its
             // ends.
             m.previous = {{0, 1}, {1, 0}};
           },
           "ok"},
          {"coordinate 1.0001", [](M& m) { m.previous[1][0] = 1.0001; }, "Invalid points."},
          {"coordinate below 0", [](M& m) { m.previous[0][1] = -0.0001; }, "Invalid points."},
          {"coordinate NaN", [](M& m) { m.previous[0][0] = std::nan(""); }, "Invalid points."},
          {"crop of 11", [](M& m) { m.data = "iVBORw0KGgo"; }, "Invalid image data."},
      },
      validate_measure_request);
}

TEST(ScanReviewRequestChecks, SeriesList) {
  using L = std::vector<ReviewSeries>;
  // A list holds 1 to 200 series, and repeated entries are accepted, as the row with 200 copies
  // shows. Each series has 1 to 100000 images. The long modality is eight astral characters plus a
  // letter, 8 * 2 + 1 = 17 units. The lambda passes the list as const, so this check cannot
  // rewrite it as the trimming validators do.
  expect_cases<L>(
      L{{"S2", "CT", 40}},
      {
          {"one", [](L&) {}, "ok"},
          {"none", [](L& l) { l.clear(); }, "Invalid series list."},
          {"200", [](L& l) { l.resize(200, l[0]); }, "ok"},
          {"201", [](L& l) { l.resize(201, l[0]); }, "Invalid series list."},
          {"alias 101", [](L& l) { l[0].alias = units(101); }, "Invalid series alias."},
          {"modality 17", [](L& l) { l[0].modality = astral(8) + "x"; }, "Invalid modality."},
          {"0 images", [](L& l) { l[0].images = 0; }, "Invalid image count."},
          {"100000 images", [](L& l) { l[0].images = 100000; }, "ok"},
          {"100001 images", [](L& l) { l[0].images = 100001; }, "Invalid image count."},
      },
      [](const L& l) { return validate_series_list(l); });
}

TEST(ScanReviewRequestChecks, Plan) {
  using P = ReviewPlan;
  // Unlike the checklist of a batch request, a plan's checklist must not be empty. Focus, reviewer
  // instructions and mark policy may be. A look-for list that is too long and a single entry that
  // is too long give the same reason. In the last row 100 astral characters and a question mark
  // make 201 units.
  expect_cases<P>(
      P{"Lungs", {"nodules"}, "Be brief.", "Mark nodules.", {{"q1", "Nodule?"}}},
      {
          {"as answered", [](P&) {}, "ok"},
          {"empty texts",
           [](P& p) { p.focus.clear(), p.reviewerInstructions.clear(), p.markPolicy.clear(); },
           "ok"},
          {"focus 600", [](P& p) { p.focus = units(600); }, "ok"},
          {"focus 601", [](P& p) { p.focus = units(601); }, "Invalid focus."},
          {"12 look-fors", [](P& p) { p.lookFor.assign(12, units(200)); }, "ok"},
          {"13 look-fors", [](P& p) { p.lookFor.assign(13, "x"); }, "Invalid look-for list."},
          {"look-for 201", [](P& p) { p.lookFor[0] = units(201); }, "Invalid look-for list."},
          {"instructions 2000", [](P& p) { p.reviewerInstructions = units(2000); }, "ok"},
          {"instructions 2001", [](P& p) { p.reviewerInstructions = units(2001); },
           "Invalid reviewer instructions."},
          {"mark policy 400", [](P& p) { p.markPolicy = units(400); }, "ok"},
          {"mark policy 401", [](P& p) { p.markPolicy = units(401); }, "Invalid mark policy."},
          {"empty checklist", [](P& p) { p.checklist.clear(); }, "Invalid checklist."},
          {"seven items",
           [](P& p) {
             // One above the limit of six, which the next row shows to be accepted.
             p.checklist.assign(7, {"q1", "?"});
           },
           "Invalid checklist."},
          {"six repeated ids",
           [](P& p) {
             // Six items with the same id pass, so the ids are checked one at a time and not
             // against each other.
             p.checklist.assign(6, {"q1", "?"});
           },
           "ok"},
          {"id q8", [](P& p) { p.checklist[0].id = "q8"; }, "Invalid checklist id."},
          {"question of spaces", [](P& p) { p.checklist[0].question = "   "; },
           "Invalid checklist question."},
          {"question 201", [](P& p) { p.checklist[0].question = astral(100) + "?"; },
           "Invalid checklist question."},
      },
      validate_review_plan);
  // The bytes E3 80 80 are U+3000, the ideographic space, and are trimmed like the line break. A
  // hex escape takes in all hex digits that follow, so the text after it must not begin with a
  // digit or a letter from A to F; the N ends it here.
  P padded{"", {}, "", "", {{"q1", "\xE3\x80\x80Nodule?\n"}, {"q2", " Effusion? "}}};
  ASSERT_TRUE(validate_review_plan(padded));
  // The whole list is compared, so both items must be trimmed, not just the first, and the ids
  // must stay as they were.
  EXPECT_EQ(padded.checklist, (std::vector<ChecklistItem>{{"q1", "Nodule?"}, {"q2", "Effusion?"}}));
}

TEST(ScanReviewRequestChecks, Adjudication) {
  using A = ReviewAdjudication;
  // The best capture may be absent, and when given it is held to 100 units. The validator sees the
  // answer alone, so whether the id belongs to a capture that was sent has to be decided
  // elsewhere.
  expect_cases<A>(
      A{CheckAnswer::yes, "c1", "Seen."},
      {
          {"as answered", [](A&) {}, "ok"},
          {"no best capture", [](A& a) { a.bestCaptureId.reset(); }, "ok"},
          {"best capture 100", [](A& a) { a.bestCaptureId = units(100); }, "ok"},
          {"best capture 101", [](A& a) { a.bestCaptureId = units(101); }, "Invalid capture id."},
          {"empty explanation", [](A& a) { a.explanation.clear(); }, "ok"},
          {"explanation 600", [](A& a) { a.explanation = units(600); }, "ok"},
          {"explanation 601", [](A& a) { a.explanation = units(601); }, "Invalid explanation."},
      },
      validate_review_adjudication);
}

TEST(ScanReviewRequestChecks, AdjudicationRequest) {
  using Q = AdjudicationRequest;
  // Builds an image from a capture plus the earlier answer and note. The cast fills the inherited
  // capture part and leaves the two added members to the lines after it.
  const auto image = [](const std::string& id) {
    AdjudicationImage c;
    static_cast<ReviewCapture&>(c) = capture(id);
    c.priorAnswer = CheckAnswer::yes;
    c.priorNote = "Round opacity.";
    return c;
  };
  // The base is padded on purpose, so the "as sent" row shows that surrounding space is no reason
  // to refuse. Two images pass, while one and seven do not. The seven-image row captures by
  // reference because it calls the local image helper; the added copies share an id, yet the count
  // is what gets reported.
  expect_cases<Q>(
      Q{" Look for nodules. ", "\uFEFFIs a nodule seen?", {image("c1"), image("c2")}},
      {
          {"as sent", [](Q&) {}, "ok"},
          {"blank instruction", [](Q& r) { r.instruction = " \t"; }, "Invalid review instruction."},
          {"question 201", [](Q& r) { r.question = units(201); }, "Invalid question."},
          {"one image", [](Q& r) { r.images.pop_back(); }, "Invalid number of images."},
          {"seven images", [&](Q& r) { r.images.resize(7, image("c3")); },
           "Invalid number of images."},
          {"note 201", [](Q& r) { r.images[1].priorNote = units(201); }, "Invalid note."},
          {"not a PNG", [](Q& r) { r.images[0].data = "R0lGODlhAQABAAAAACw="; },
           "Invalid image data."},
      },
      validate_adjudication_request);
  // A separate request is needed here because the table above was given a temporary, whose trimmed
  // texts cannot be inspected afterwards.
  Q trimmed{" Look for nodules. ", "\uFEFFIs a nodule seen?", {image("c1"), image("c2")}};
  ASSERT_TRUE(validate_adjudication_request(trimmed));
  EXPECT_EQ(trimmed.instruction, "Look for nodules.");
  EXPECT_EQ(trimmed.question, "Is a nodule seen?");
}

TEST(ScanReviewRequestChecks, MeasureResult) {
  using M = ReviewMeasureResult;
  // Two points are required even when nothing was found, so an answer with found set to false
  // still has to carry them. The label limit is 200 units, which 200 astral characters exceed with
  // 200 * 2 = 400.
  expect_cases<M>(
      M{true, {{0.25, 0.5}, {0.75, 0.5}}, "right nodule"},
      {
          {"as answered", [](M&) {}, "ok"},
          {"not found, still two points", [](M& m) { m.found = false; }, "ok"},
          {"corners of the picture",
           [](M& m) {
             // Opposite corners use the smallest and the largest coordinate. The range has no
             // tolerance beyond them, as the row with 1.0000001 shows.
             m.points = {{0, 0}, {1, 1}};
           },
           "ok"},
          {"three points",
           [](M& m) {
             // The extra point lies inside the picture, so its position cannot be the reason for
             // the refusal.
             m.points.push_back({0.5, 0.5});
           },
           "Invalid points."},
          {"one point", [](M& m) { m.points.pop_back(); }, "Invalid points."},
          {"just outside", [](M& m) { m.points[1][0] = 1.0000001; }, "Invalid points."},
          {"not a number", [](M& m) { m.points[0][1] = std::nan(""); }, "Invalid points."},
          {"empty label", [](M& m) { m.label.clear(); }, "ok"},
          {"label 200", [](M& m) { m.label = units(200); }, "ok"},
          {"200 astral characters", [](M& m) { m.label = astral(200); }, "Invalid label."},
      },
      validate_measure_result);
}

TEST(ScanReviewRequestChecks, SynthesisRequest) {
  using S = SynthesisRequest;
  // Holds one tally with one yes image, one no image and a ruling, plus one observation, so the
  // rows can edit element 0 of each list and reach through the ruling directly.
  const S base{"Find nodules",
               "P",
               "S",
               {{"q1",
                 "Nodule?",
                 {{"S2", 1, "small"}},
                 {{"S2", 2, ""}},
                 0,
                 SynthesisRuling{CheckAnswer::yes, "Seen."}}},
               {{"S2", 1, "Nodule."}}};
  // A tally takes up to 2000 images on each side. The row that breaks a yes note and a no slice
  // together expects the note's reason, so the yes images are checked first. The ruling may be
  // absent, and an explanation that is too long is reported as an invalid ruling. The list of
  // observations may be empty, but 4001 are too many.
  expect_cases<S>(
      base,
      {
          {"as made", [](S&) {}, "ok"},
          {"instruction empty", [](S& s) { s.instruction.clear(); }, "Invalid review instruction."},
          {"instruction 4000", [](S& s) { s.instruction = units(4000); }, "ok"},
          {"instruction 4001", [](S& s) { s.instruction = units(4001); },
           "Invalid review instruction."},
          {"plan 3001", [](S& s) { s.plan = units(3001); }, "Invalid plan."},
          {"summary 6001", [](S& s) { s.summary = units(6001); }, "Invalid summary."},
          {"seven tallies", [](S& s) { s.tallies.resize(7, s.tallies[0]); }, "Invalid tallies."},
          {"tally id Q1", [](S& s) { s.tallies[0].id = "Q1"; }, "Invalid checklist id."},
          {"question empty", [](S& s) { s.tallies[0].question = "\xE3\x80\x80"; },
           "Invalid question."},
          {"question 200", [](S& s) { s.tallies[0].question = units(200); }, "ok"},
          {"question 201", [](S& s) { s.tallies[0].question = units(201); }, "Invalid question."},
          {"2000 yes images",
           [](S& s) {
             // Keeps the first image and adds 1999 equal ones. That this passes also shows that a
             // repeated image within a tally is not refused.
             s.tallies[0].yes.resize(2000, {"S2", 1, ""});
           },
           "ok"},
          {"2001 yes images",
           [](S& s) {
             s.tallies[0].yes.resize(2001, {"S2", 1, ""});
           },
           "Invalid tally."},
          {"2001 no images",
           [](S& s) {
             // The no list is held to the same limit as the yes list and gives the same reason.
             s.tallies[0].no.resize(2001, {"S2", 1, ""});
           },
           "Invalid tally."},
          {"image alias 101", [](S& s) { s.tallies[0].no[0].series = units(101); },
           "Invalid series alias."},
          {"image slice 0", [](S& s) { s.tallies[0].yes[0].slice = 0; }, "Invalid image number."},
          {"yes images first",
           [](S& s) { s.tallies[0].yes[0].note = units(201), s.tallies[0].no[0].slice = 0; },
           "Invalid note."},
          {"ruling 601", [](S& s) { s.tallies[0].ruling->explanation = units(601); },
           "Invalid ruling."},
          {"no ruling", [](S& s) { s.tallies[0].ruling.reset(); }, "ok"},
          {"no observations", [](S& s) { s.observations.clear(); }, "ok"},
          {"4001 observations", [](S& s) { s.observations.resize(4001, s.observations[0]); },
           "Invalid observations."},
          {"observation slice 0", [](S& s) { s.observations[0].slice = 0; },
           "Invalid image number."},
          {"observation 1501", [](S& s) { s.observations[0].text = units(1501); },
           "Invalid observation."},
      },
      validate_synthesis_request);
  S padded = base;
  // Tally questions are trimmed in place as well, so a question of one ideographic space is
  // refused as empty in the table above.
  padded.tallies[0].question = " Nodule? ";
  ASSERT_TRUE(validate_synthesis_request(padded));
  EXPECT_EQ(padded.tallies[0].question, "Nodule?");
}

TEST(ScanReviewRequestChecks, Synthesis) {
  using S = ReviewSynthesis;
  // The impression may be empty and holds fewer than 3001 units. Up to six answers are accepted,
  // and the row with six copies shows that the same checklist id may occur more than once.
  expect_cases<S>(
      S{"Nodule.", Confidence::high, {{"q1", CheckAnswer::yes, "Image 3."}}},
      {
          {"as answered", [](S&) {}, "ok"},
          {"empty impression", [](S& s) { s.impression.clear(); }, "ok"},
          {"impression 3001", [](S& s) { s.impression = units(3001); }, "Invalid impression."},
          {"six answers", [](S& s) { s.answers.resize(6, s.answers[0]); }, "ok"},
          {"seven answers", [](S& s) { s.answers.resize(7, s.answers[0]); }, "Invalid answers."},
          {"answer id q0", [](S& s) { s.answers[0].id = "q0"; }, "Invalid answer id."},
          {"basis 400", [](S& s) { s.answers[0].basis = units(400); }, "ok"},
          {"basis 401", [](S& s) { s.answers[0].basis = units(401); }, "Invalid basis."},
      },
      validate_review_synthesis);
}

TEST(ScanReviewRequestChecks, ReportRequest) {
  using R = ReviewReportRequest;
  // One entry in each list, all valid, so a case can spoil element 0 or copy it until the list is
  // too long.
  const R base{"Find nodules",
               "P",
               "S",
               {{"S2", "CT", 40}},
               {{"S2", 1, "Lung", "o"}},
               {{"S2", 1, "Effusion", MeasureKind::length, 12.5, "mm"}},
               2,
               "Impression."};
  // The series list gives the same reasons as when it is checked alone. Window names, at 51 units,
  // are reported here as an invalid window, not as an invalid window name as in a capture. Units
  // are counted in UTF-16 as well: mm² is 3 units although it takes 4 bytes in UTF-8. A NaN value
  // is refused, whereas the record writer turns one into null. The verdict's 3000 astral
  // characters come to exactly 6000 units.
  expect_cases<R>(
      base,
      {
          {"as made", [](R&) {}, "ok"},
          {"instruction 4001", [](R& r) { r.instruction = units(4001); },
           "Invalid review instruction."},
          {"plan 3000", [](R& r) { r.plan = units(3000); }, "ok"},
          {"plan 3001", [](R& r) { r.plan = units(3001); }, "Invalid plan."},
          {"summary 6000", [](R& r) { r.summary = units(6000); }, "ok"},
          {"summary 6001", [](R& r) { r.summary = units(6001); }, "Invalid summary."},
          {"no series", [](R& r) { r.series.clear(); }, "Invalid series list."},
          {"series of 0 images", [](R& r) { r.series[0].images = 0; }, "Invalid image count."},
          {"4001 observations", [](R& r) { r.observations.resize(4001, r.observations[0]); },
           "Invalid observations."},
          {"observation slice 0", [](R& r) { r.observations[0].slice = 0; },
           "Invalid image number."},
          {"observation window 51", [](R& r) { r.observations[0].window = units(51); },
           "Invalid window."},
          {"observation 1501", [](R& r) { r.observations[0].text = units(1501); },
           "Invalid observation."},
          {"1001 measurements", [](R& r) { r.measurements.resize(1001, r.measurements[0]); },
           "Invalid measurements."},
          {"measurement alias 101", [](R& r) { r.measurements[0].series = units(101); },
           "Invalid series alias."},
          {"measurement slice 0", [](R& r) { r.measurements[0].slice = 0; },
           "Invalid image number."},
          {"label 201", [](R& r) { r.measurements[0].label = units(201); }, "Invalid label."},
          {"value NaN", [](R& r) { r.measurements[0].value = std::nan(""); }, "Invalid value."},
          {"unit mm²", [](R& r) { r.measurements[0].unit = "mm²"; }, "ok"},
          {"unit 9", [](R& r) { r.measurements[0].unit = units(9); }, "Invalid unit."},
          {"verdict 6000", [](R& r) { r.verdict = astral(3000); }, "ok"},
          {"verdict 6001", [](R& r) { r.verdict = units(6001); }, "Invalid verdict."},
      },
      validate_report_request);
  R padded = base;
  // Mixes a tab, spaces and a byte order mark, so the trimming has to keep going through different
  // kinds of blank until it reaches the text.
  padded.instruction = "\t Find nodules \xEF\xBB\xBF";
  ASSERT_TRUE(validate_report_request(padded));
  EXPECT_EQ(padded.instruction, "Find nodules");
}

}  // namespace
}  // namespace lumivane::scan_review
