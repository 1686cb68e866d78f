/*
 * Checks the saved state of a scan review from three sides: its limits, reading it from JSON and
 * writing it out again. Reading looks at the shape first, where a fault gives one general message,
 * and then applies the limits with their own messages, so a well-formed record can still be
 * refused. Validation also changes its argument, because it trims the instruction and the
 * checklist questions. Writing goes either straight to text or to a parsed value, and both must
 * give the same bytes. Most cases start from one sample review and change a single thing in it.
 */
#include "protocol/scan_review/checkpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

using namespace testing;
using R = ScanReview;

// Each row is written as a change to an untouched sample: the valid leap day would fail if the bad
// id of an earlier row were still there. The rows on coverage count on the sample's layout, which
// is ten targets, two batches over 0 to 2 and 2 to 4 with the end excluded, and the cursor at 4. A
// change to the sample therefore has to keep these numbers or adapt the rows.
TEST(ScanReviewCheckpoint, Validation) {
  // Several limits share one message, so the row name is what tells them apart. The message for
  // bad coverage is also the one that reading gives for a record of the wrong shape.
  const std::string bad_id = "Invalid review id.", bad_time = "Invalid review time.",
                    bad_target = "Invalid review target.", bad_batch = "Invalid review batch.",
                    bad_observation = "Invalid observation.",
                    bad_measurement = "Invalid measurement.",
                    bad_cover = "Invalid review checkpoint.";
  // The id rows show a UUID check with two exceptions. The version digit may be neither 0 nor 9,
  // and c is refused as variant while B passes in upper case. All zeros and all f are accepted
  // although their version digits are out of range, but all F is not, so that exception depends on
  // case. For times the leap year rule is the full one: 2000 has a 29 February because it divides
  // by 400, 1900 has none because it divides only by 100.
  expect_cases<R>(
      sample_review(),
      {
          {"as made", [](R&) {}, "ok"},
          // id
          {"upper case, variant B", [](R& r) { r.id = "3F2504E0-4F89-41D3-B90C-0305E82C3301"; },
           "ok"},
          {"version 0", [](R& r) { r.id = "3f2504e0-4f89-01d3-9a0c-0305e82c3301"; }, bad_id},
          {"version 9", [](R& r) { r.id = "3f2504e0-4f89-91d3-9a0c-0305e82c3301"; }, bad_id},
          {"variant c", [](R& r) { r.id = "3f2504e0-4f89-41d3-ca0c-0305e82c3301"; }, bad_id},
          {"braces", [](R& r) { r.id = "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"; }, bad_id},
          {"missing hyphen", [](R& r) { r.id = "3f2504e04f89-41d3-9a0c-0305e82c3301"; }, bad_id},
          {"trailing line feed", [](R& r) { r.id += "\n"; }, bad_id},
          {"all zero", [](R& r) { r.id = "00000000-0000-0000-0000-000000000000"; }, "ok"},
          {"all f", [](R& r) { r.id = "ffffffff-ffff-ffff-ffff-ffffffffffff"; }, "ok"},
          {"all F", [](R& r) { r.id = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"; }, bad_id},
          // times
          {"leap day 2024", [](R& r) { r.createdAt = "2024-02-29T10:00:00Z"; }, "ok"},
          {"leap day 2000", [](R& r) { r.createdAt = "2000-02-29T23:59:59.125Z"; }, "ok"},
          {"no leap day 1900", [](R& r) { r.createdAt = "1900-02-29T10:00:00Z"; }, bad_time},
          {"no leap day 2023", [](R& r) { r.createdAt = "2023-02-29T10:00:00Z"; }, bad_time},
          {"31 April", [](R& r) { r.createdAt = "2024-04-31T10:00:00Z"; }, bad_time},
          {"hour 24", [](R& r) { r.createdAt = "2024-01-01T24:00:00Z"; }, bad_time},
          {"offset", [](R& r) { r.createdAt = "2024-01-01T10:00:00+01:00"; }, bad_time},
          {"without Z", [](R& r) { r.createdAt = "2024-01-01T10:00:00"; }, bad_time},
          {"Z and line feed", [](R& r) { r.createdAt = "2024-01-01T10:00:00Z\n"; }, bad_time},
          {"bad update time", [](R& r) { r.updatedAt = "2024-01-01 10:00:00Z"; }, bad_time},
          // the instruction: required, trimmed, 4000 units
          {"instruction of spaces, tab, BOM",
           [](R& r) { r.options.instruction = "  \t\xEF\xBB\xBF "; },
           "Invalid review instruction."},
          {"instruction 4000", [](R& r) { r.options.instruction = units(4000); }, "ok"},
          {"instruction 4001", [](R& r) { r.options.instruction = units(4001); },
           "Invalid review instruction."},
          {"instruction 2000 astral", [](R& r) { r.options.instruction = astral(2000); }, "ok"},
          {"instruction 4001 with astral", [](R& r) { r.options.instruction = astral(2000) + "x"; },
           "Invalid review instruction."},
          {"instruction padded to 4002",
           [](R& r) { r.options.instruction = " " + units(4000) + "\xE3\x80\x80"; }, "ok"},
          // error
          {"error 500", [](R& r) { r.error = units(500); }, "ok"},
          {"error 501", [](R& r) { r.error = units(501); }, "Invalid review error."},
          // targets
          {"no targets",
           [](R& r) {
             // Batches and cursor go too, which leaves the empty list of targets as the only
             // fault.
             r.targets.clear();
             r.batches.clear();
             r.cursor = 0;
           },
           "Invalid review targets."},
          {"100000 targets", [](R& r) { r.targets.resize(100000, target(1)); }, "ok"},
          {"100001 targets", [](R& r) { r.targets.resize(100001, target(1)); },
           "Invalid review targets."},
          {"frame 0", [](R& r) { r.targets[3].target.frame = 0; }, bad_target},
          {"frame 2000", [](R& r) { r.targets[3].target.frame = 2000; }, "ok"},
          {"frame 2001", [](R& r) { r.targets[3].target.frame = 2001; }, bad_target},
          {"empty instance UID", [](R& r) { r.targets[3].target.instanceUID.clear(); }, bad_target},
          {"study UID 200", [](R& r) { r.targets[3].target.studyUID = astral(100); }, "ok"},
          {"study UID 201", [](R& r) { r.targets[3].target.studyUID = astral(100) + "1"; },
           bad_target},
          {"slice 0", [](R& r) { r.targets[3].slice = 0; }, bad_target},
          {"count 0", [](R& r) { r.targets[3].count = 0; }, bad_target},
          {"series 100", [](R& r) { r.targets[3].series = units(100); }, "ok"},
          {"series 101", [](R& r) { r.targets[3].series = units(101); }, bad_target},
          {"hash 100", [](R& r) { r.targets[3].hash = units(100); }, "ok"},
          {"hash 101", [](R& r) { r.targets[3].hash = units(101); }, bad_target},
          {"window width 0",
           [](R& r) {
             // A width has to be above zero, so 0 is already refused.
             r.targets[3].window = TargetWindow{0, 40};
           },
           bad_target},
          {"window width NaN",
           [](R& r) {
             // NaN needs a test of its own: comparisons such as `width <= 0` are false for it and
             // would let it pass.
             r.targets[3].window = TargetWindow{std::nan(""), 40};
           },
           bad_target},
          {"window center infinite",
           [](R& r) {
             // The width is valid here, so the row fails on the center alone.
             r.targets[3].window = TargetWindow{400, INFINITY};
           },
           bad_target},
          {"no window", [](R& r) { r.targets[3].window.reset(); }, "ok"},
          // plan and checklist
          {"plan 3000", [](R& r) { r.plan = astral(1500); }, "ok"},
          {"plan 3001", [](R& r) { r.plan = astral(1500) + " "; }, "Invalid plan."},
          {"seven items before their ids",
           [](R& r) {
             // These items break two rules, the count of at most six and the range of ids. The
             // expected message shows that the count is checked first.
             r.checklist.assign(7, {"q7", "?"});
           },
           "Invalid checklist."},
          {"no checklist", [](R& r) { r.checklist.clear(); }, "ok"},
          {"id q7", [](R& r) { r.checklist[1].id = "q7"; }, "Invalid checklist id."},
          {"id Q1", [](R& r) { r.checklist[1].id = "Q1"; }, "Invalid checklist id."},
          {"id q01", [](R& r) { r.checklist[1].id = "q01"; }, "Invalid checklist id."},
          {"question of spaces", [](R& r) { r.checklist[1].question = " \xC2\xA0 "; },
           "Invalid checklist question."},
          {"question 200 padded", [](R& r) { r.checklist[1].question = "\t" + units(200) + "\n"; },
           "ok"},
          {"question 201", [](R& r) { r.checklist[1].question = units(201); },
           "Invalid checklist question."},
          // verdict, report, summary
          {"verdict of six",
           [](R& r) {
             // Six copies of the same answer pass, so repeated answers are not refused; only their
             // number is limited.
             r.verdict = ReviewVerdict{"", Confidence::low, std::vector(6, verdict_answer())};
           },
           "ok"},
          {"verdict of seven",
           [](R& r) {
             r.verdict = ReviewVerdict{"", Confidence::low, std::vector(7, verdict_answer())};
           },
           "Invalid verdict."},
          {"impression 3000",
           [](R& r) {
             // A verdict without answers is valid, which leaves the length of the impression as
             // the only thing measured.
             r.verdict = ReviewVerdict{units(3000), Confidence::low, {}};
           },
           "ok"},
          {"impression 3001",
           [](R& r) {
             r.verdict = ReviewVerdict{units(3001), Confidence::low, {}};
           },
           "Invalid impression."},
          {"report 30000", [](R& r) { r.report = units(30000); }, "ok"},
          {"report 30001", [](R& r) { r.report = units(30001); }, "Invalid report."},
          {"empty texts",
           [](R& r) { r.report.clear(), r.summary.clear(), r.plan.clear(), r.error.clear(); },
           "ok"},
          {"summary 6000", [](R& r) { r.summary = units(6000); }, "ok"},
          {"summary 6001", [](R& r) { r.summary = units(6001); }, "Invalid summary."},
          {"25000 batches",
           [](R& r) {
             // A batch has to cover at least one target, so 25000 batches need at least as many
             // targets. The sample has only ten.
             r.targets.resize(25000, target(1));
             r.batches.clear();
             // Each batch starts where the one before it ended: 0 to 1, 1 to 2 and so on up to
             // 24999 to 25000. A single break in this chain would fail the coverage check instead
             // of testing the count.
             for (std::uint64_t i = 0; i < 25000; ++i) r.batches.push_back({i, i + 1, {}, {}, {}});
             // The cursor has to equal the end of the last batch.
             r.cursor = 25000;
           },
           "ok"},
          {"25001 batches", [](R& r) { r.batches.resize(25001); }, "Invalid batches."},
          // a batch, its observations and checks, its measurements
          {"nine observations", [](R& r) { r.batches[0].observations.assign(9, observation(1)); },
           bad_batch},
          {"eight observations", [](R& r) { r.batches[0].observations.assign(8, observation(1)); },
           "ok"},
          {"48 annotation ids", [](R& r) { r.batches[0].annotationIds.assign(48, "a"); }, "ok"},
          {"49 annotation ids", [](R& r) { r.batches[0].annotationIds.assign(49, "a"); },
           bad_batch},
          {"annotation id 120", [](R& r) { r.batches[0].annotationIds[1] = units(120); }, "ok"},
          {"annotation id 121", [](R& r) { r.batches[0].annotationIds[1] = units(121); },
           bad_batch},
          {"24 measurements", [](R& r) { r.batches[1].measurements.assign(24, measurement(3)); },
           "ok"},
          {"25 measurements", [](R& r) { r.batches[1].measurements.assign(25, measurement(3)); },
           bad_batch},
          {"observation with six checks",
           [](R& r) {
             // Fills the list up to six with checks that all carry the id q1, so repeated ids
             // within an observation are accepted.
             r.batches[1].observations[0].checks.resize(6, {"q1", CheckAnswer::yes, ""});
           },
           "ok"},
          {"observation with seven checks",
           [](R& r) {
             // Too many checks count as a fault of the observation that holds them, while a bad id
             // or note in a check has a message of its own.
             r.batches[1].observations[0].checks.resize(7, {"q1", CheckAnswer::yes, ""});
           },
           bad_observation},
          {"observation frame 0", [](R& r) { r.batches[1].observations[0].target.frame = 0; },
           bad_observation},
          {"observation slice 0", [](R& r) { r.batches[1].observations[0].slice = 0; },
           bad_observation},
          {"observation window 50", [](R& r) { r.batches[1].observations[0].window = units(50); },
           "ok"},
          {"observation window 51", [](R& r) { r.batches[1].observations[0].window = units(51); },
           bad_observation},
          {"observation text 1500", [](R& r) { r.batches[1].observations[0].text = units(1500); },
           "ok"},
          {"observation text 1501", [](R& r) { r.batches[1].observations[0].text = units(1501); },
           bad_observation},
          {"observation alias unlimited",
           [](R& r) { r.batches[1].observations[0].series = units(500); }, "ok"},
          {"check id q9", [](R& r) { r.batches[1].observations[0].checks[0].id = "q9"; },
           "Invalid check id."},
          {"check note 201", [](R& r) { r.batches[1].observations[0].checks[0].note = units(201); },
           "Invalid check note."},
          {"measurement value NaN", [](R& r) { r.batches[0].measurements[0].value = std::nan(""); },
           bad_measurement},
          {"measurement unit 8", [](R& r) { r.batches[0].measurements[0].unit = "millimet"; },
           "ok"},
          {"measurement unit 9", [](R& r) { r.batches[0].measurements[0].unit = "millimetre"; },
           bad_measurement},
          {"measurement label 200", [](R& r) { r.batches[0].measurements[0].label = units(200); },
           "ok"},
          {"measurement label 201", [](R& r) { r.batches[0].measurements[0].label = units(201); },
           bad_measurement},
          {"measurement annotation 120",
           [](R& r) { r.batches[0].measurements[0].annotationId = units(120); }, "ok"},
          {"measurement annotation 121",
           [](R& r) { r.batches[0].measurements[0].annotationId = units(121); }, bad_measurement},
          {"measurement window width -1",
           [](R& r) {
             // A measurement's window follows the same rule as a target's, but the fault is
             // reported as one of the measurement.
             r.batches[0].measurements[0].window = TargetWindow{-1, 0};
           },
           bad_measurement},
          {"measurement without window", [](R& r) { r.batches[0].measurements[0].window.reset(); },
           "ok"},
          // the batches cover the targets up to the cursor
          {"paused", [](R& r) { r.status = ReviewState::paused; }, "ok"},
          {"complete before the end", [](R& r) { r.status = ReviewState::complete; }, bad_cover},
          {"complete at the end",
           [](R& r) {
             // Complete means that the cursor has reached the last target. The added batch goes on
             // from 4, where the second one ends, to 10, the number of targets, and the cursor
             // moves with it. With the status changed alone, as in the row before, the cursor
             // would still be at 4 and the review refused.
             r.status = ReviewState::complete, r.cursor = 10,
             r.batches.push_back({4, 10, {}, {}, {}});
           },
           "ok"},
          {"gap", [](R& r) { r.batches[1].start = 3; }, bad_cover},
          {"empty batch",
           [](R& r) {
             // The batch starts at 2, where the first one ends, and the cursor agrees with it, so
             // being empty is its only fault.
             r.batches[1] = {2, 2, {}, {}, {}}, r.cursor = 2;
           },
           bad_cover},
          {"past the targets", [](R& r) { r.batches[1].end = 11, r.cursor = 11; }, bad_cover},
          {"cursor behind", [](R& r) { r.cursor = 3; }, bad_cover},
          {"no batches", [](R& r) { r.batches.clear(), r.cursor = 0; }, "ok"},
          {"no batches, complete",
           [](R& r) { r.batches.clear(), r.cursor = 0, r.status = ReviewState::complete; },
           bad_cover},
          // only the first failure
          {"bad id and bad summary", [](R& r) { r.id = "x", r.summary = units(6001); }, bad_id},
      },
      validate_scan_review);
}

// Validation writes the trimmed texts back into the review it is given. Lengths are measured after
// that, which is why an instruction of 4000 units with a blank on each side passes above. The plan
// is not trimmed: there, 3000 units and one space are too long.
TEST(ScanReviewCheckpoint, TrimsRequiredTexts) {
  ScanReview review = sample_review();
  // The tab between the words has to survive, as only the ends are trimmed. The bytes EF BB BF are
  // a byte order mark, which counts as a blank here.
  review.options.instruction = "  Look\tfor nodules\xEF\xBB\xBF  ";
  // The leading bytes are U+2003, an em space, so trimming has to know more than the ASCII blanks.
  review.checklist[0].question = "\xE2\x80\x83Nodule?\n";
  ASSERT_TRUE(validate_scan_review(review));
  EXPECT_EQ(review.options.instruction, "Look\tfor nodules");
  EXPECT_EQ(review.checklist[0].question, "Nodule?");
  // A failure later on leaves what was trimmed before it trimmed.
  review.options.instruction = " again ";
  // The summary is checked after the instruction, so this failure comes when the instruction has
  // already been changed.
  review.summary = units(6001);
  // A caller therefore cannot take a refused review to be the same as before the call.
  EXPECT_FALSE(validate_scan_review(review));
  EXPECT_EQ(review.options.instruction, "again");
}

// An id is q and one digit from 1 to 6, compared as it stands: " q1" fails because ids are not
// trimmed. The note is measured in units, so 101 astral characters make 202 and are over the limit
// of 200.
TEST(ScanReviewCheckpoint, ImageCheck) {
  using C = ImageCheck;
  expect_cases<C>(
      C{"q1", CheckAnswer::yes, ""},
      {
          {"empty note", [](C&) {}, "ok"},
          {"q6", [](C& c) { c.id = "q6"; }, "ok"},
          {"q0", [](C& c) { c.id = "q0"; }, "Invalid check id."},
          {"q7", [](C& c) { c.id = "q7"; }, "Invalid check id."},
          {"q", [](C& c) { c.id = "q"; }, "Invalid check id."},
          {"q10", [](C& c) { c.id = "q10"; }, "Invalid check id."},
          {"padded", [](C& c) { c.id = " q1"; }, "Invalid check id."},
          {"note 200", [](C& c) { c.note = units(200); }, "ok"},
          {"note 201", [](C& c) { c.note = units(201); }, "Invalid check note."},
          {"note 100 astral", [](C& c) { c.note = astral(100); }, "ok"},
          {"note 101 astral", [](C& c) { c.note = astral(101); }, "Invalid check note."},
          {"id before note", [](C& c) { c.id = "x", c.note = units(201); }, "Invalid check id."},
      },
      validate_image_check);
}

// The parsed value of the written checkpoint, changed.
json::Value written(const std::function<void(json::Object&)>& change = {}) {
  // The tree is built anew on each call, so what one row changes cannot reach another.
  auto value = scan_review_to_json(sample_review());
  EXPECT_TRUE(value) << value.error().reason;
  // The default argument is an empty function, which would throw if called; without a change the
  // sample comes back as written.
  if (change) change(value->as_object());
  return *value;
}

// Gives a copy and leaves the source alone. A key that is not there simply yields a full copy.
json::Object without(const json::Object& object, std::string_view key) {
  json::Object out;
  for (const json::Member& m : object) {
    if (m.key != key) out.insert_or_assign(m.key, m.value);
  }
  return out;
}

// Separates what may be absent from what may be null. `plan`, `checklist`, `verdict` and `report`
// may all be absent, but of these only `verdict` may be null. An unknown key is ignored at the top
// level and refused in the options and in a check. A number has to be of integer kind for the
// cursor, so 4.0 fails although its value is whole.
TEST(ScanReviewCheckpoint, Reading) {
  using O = json::Object;
  struct Row {
    const char* name;
    json::Value value;
    std::string expected;
  };
  const std::string unreadable = "Invalid review checkpoint.";
  const json::Value null;
  const Row rows[] = {
      {"as written", written(), "ok"},
      {"only the required keys", written([](O& o) {
         // The copy is complete before it replaces `o`, so each round takes one more key out of
         // what the last one left.
         for (auto key : {"plan", "checklist", "verdict", "report"}) o = without(o, key);
       }),
       "ok"},
      {"plan null", written([&](O& o) { o.insert_or_assign("plan", null); }), unreadable},
      {"checklist null", written([&](O& o) { o.insert_or_assign("checklist", null); }), unreadable},
      {"report null", written([&](O& o) { o.insert_or_assign("report", null); }), unreadable},
      {"verdict null", written([&](O& o) { o.insert_or_assign("verdict", null); }), "ok"},
      {"without error", written([](O& o) { o = without(o, "error"); }), unreadable},
      {"without summary", written([](O& o) { o = without(o, "summary"); }), unreadable},
      {"without targets", written([](O& o) { o = without(o, "targets"); }), unreadable},
      {"cursor 4.0", written([](O& o) { o.insert_or_assign("cursor", json::Value(4.0)); }),
       unreadable},
      {"cursor as text", written([](O& o) { o.insert_or_assign("cursor", json::Value("4")); }),
       unreadable},
      {"cursor -1",
       written([](O& o) { o.insert_or_assign("cursor", json::Value(std::int64_t{-1})); }),
       unreadable},
      {"unknown status",
       written([](O& o) { o.insert_or_assign("status", json::Value("stopped")); }), unreadable},
      {"unknown key", written([](O& o) { o.insert_or_assign("extra", json::Value(true)); }), "ok"},
      {"unknown key in options", written([](O& o) {
         o.find("options")->as_object().insert_or_assign("extra", json::Value(true));
       }),
       unreadable},
      {"options without mark", written([](O& o) {
         // Only `mark` is missing from the new options, which shows that the options have no
         // default for it.
         o.insert_or_assign("options",
                            json::Value(without(o.find("options")->as_object(), "mark")));
       }),
       unreadable},
      {"deep fault", written([](O& o) {
         // Each step returns a pointer or reference into the same tree, so the extra key lands in
         // the first check of the first observation of the first batch. A fault this deep still
         // refuses the whole record, with the general message.
         o.find("batches")
             ->as_array()[0]
             .as_object()
             .find("observations")
             ->as_array()[0]
             .as_object()
             .find("checks")
             ->as_array()[0]
             .as_object()
             .insert_or_assign("extra", json::Value(1.5));
       }),
       unreadable},
      {"reads, then fails the limits",
       written([](O& o) { o.insert_or_assign("id", json::Value("x")); }), "Invalid review id."},
      {"not a record", json::Value("review"), unreadable},
  };
  for (const Row& row : rows) {
    auto got = read_scan_review(row.value);
    // The error is a plain string here, while the one from `scan_review_to_json` carries its text
    // in `reason`.
    EXPECT_EQ(got ? "ok" : got.error(), row.expected) << row.name;
  }
}

// Drops the keys and keeps the first `keep` values in the order of the members. Only the outer
// record changes its form; the records inside it stay objects.
json::Value as_array(const json::Value& object, std::size_t keep) {
  json::Array items;
  for (const json::Member& m : object.as_object()) {
    if (items.size() < keep) items.push_back(m.value);
  }
  return json::Value(std::move(items));
}

// The record has 14 fields, and the array form needs exactly that many. A new field in the
// checkpoint changes the number here too.
TEST(ScanReviewCheckpoint, ArrayForm) {
  const json::Value object = written();
  auto from_array = read_scan_review(as_array(object, 14));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, sample_review());
  // Thirteen values leave out the last one written, `batches`.
  EXPECT_FALSE(read_scan_review(as_array(object, 13)));
  json::Value longer = as_array(object, 14);
  // Even a null as fifteenth value is refused, although an unknown key in the object form is
  // ignored.
  longer.as_array().push_back(json::Value());
  EXPECT_FALSE(read_scan_review(longer));
}

// The sample is first given a verdict, a report and an error, so that the optional parts take part
// in the comparison with real content.
TEST(ScanReviewCheckpoint, RoundTrips) {
  ScanReview review = sample_review();
  review.verdict = ReviewVerdict{"Small effusion.", Confidence::high, {verdict_answer()}};
  // The line feed and the quotes have to be escaped in the text and come back as they were.
  review.report = "## Findings\n\"None\".";
  review.error = "The model did not answer.";
  // Written as text, parsed, read and validated.
  json::Writer w;
  serialize_scan_review(review, w);
  auto parsed = json::parse(w.str());
  ASSERT_TRUE(parsed);
  auto from_text = read_scan_review(*parsed);
  ASSERT_TRUE(from_text) << from_text.error();
  // Equality also shows that the validation at the end of reading had nothing to trim in this
  // review.
  EXPECT_EQ(*from_text, review);
  // Written to a parsed value; it writes the same text.
  auto value = scan_review_to_json(review);
  ASSERT_TRUE(value);
  // Ties the two writers together: a key or number format changed in one of them alone fails here.
  EXPECT_EQ(json::to_json(*value), w.str());
  EXPECT_EQ(read_scan_review(*value), review);
  // Without a verdict the key is written as null.
  EXPECT_NE(json::to_json(*scan_review_to_json(sample_review())).find(R"("verdict":null,)"),
            std::string::npos);
  // What would not read back is refused, naming the place.
  review.batches[0].measurements[0].value = INFINITY;
  // JSON has no infinity. The writer finds the value itself and names the path to it, with the
  // index in each list, instead of giving the validator's "Invalid measurement."
  EXPECT_EQ(scan_review_to_json(review).error().reason,
            "non-finite number at `batches[0].measurements[0].value`");
}

// A checkpoint as the library holds it. Stored checkpoints outlive the program that
// wrote them, so what the store writes and what `review_checkpoint` answers stay these
// bytes exactly: every key in its place, numbers in their compact forms.
TEST(ScanReviewCheckpoint, StoredBytesStayTheSame) {
  // Each of the two references is used twice below, this one by the first target and by the
  // observation, the other by the second target and by the measurement.
  const std::string ref1 =
      R"({"studyUID":"1.2.840.1","seriesUID":"1.2.840.1.2","instanceUID":"1.2.840.1.2.1","frame":1})";
  const std::string ref2 =
      R"({"studyUID":"1.2.840.1","seriesUID":"1.2.840.1.2","instanceUID":"1.2.840.1.2.2","frame":2})";
  // Inside a raw string `\n` and `\"` are the JSON escapes themselves, two characters each. The
  // record also has to pass validation: its one batch runs from 0 to 2, which matches the cursor
  // and the two targets. Whole doubles such as 400 are written without a decimal point, and an
  // absent window or ruling as null rather than left out.
  const std::string stored =
      R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","options":{"scope":"study",)"
      R"("instruction":"Look for nodules","windows":"lung-soft","mark":true,"measure":true,)"
      R"("report":true},"createdAt":"2024-05-01T10:00:00.000Z",)"
      R"("updatedAt":"2024-05-01T10:05:00.125Z","status":"paused","error":"Timed out.",)"
      R"("cursor":2,"targets":[{"target":)" +
      ref1 + R"(,"series":"S2","slice":1,"count":2,"hash":"ab12","window":null},{"target":)" +
      ref2 +
      R"(,"series":"S2","slice":2,"count":2,"hash":"cd34","window":{"width":400,"center":40}}],)"
      R"("plan":"Focus on the lungs.","checklist":[{"id":"q1","question":"Nodule?"}],)"
      R"("verdict":{"impression":"No nodule.","confidence":"moderate","answers":[{"id":"q1",)"
      R"("question":"Nodule?","answer":"no","basis":"Both images.","yes":[],"no":[{"series":"S2",)"
      R"("slice":1},{"series":"S2","slice":2}],"ruling":null}]},"report":"## Findings\nNone.",)"
      R"("summary":"Two images seen.","batches":[{"start":0,"end":2,"observations":[{"target":)" +
      ref1 +
      R"(,"series":"S2","slice":1,"window":"Lung","text":"No \"nodule\".","checks":[{"id":"q1",)"
      R"("answer":"unclear","note":"faint"}]}],"annotationIds":["a1"],"measurements":[{"target":)" +
      ref2 +
      R"(,"series":"S2","slice":2,"label":"Effusion, left","kind":"ellipse","value":12.5,)"
      R"("unit":"mm","annotationId":"a1","window":{"width":350.5,"center":-600},"refined":true}]}]})";
  auto parsed = json::parse(stored);
  ASSERT_TRUE(parsed);
  auto review = read_scan_review(*parsed);
  ASSERT_TRUE(review) << review.error();
  // A failed write turns into an empty text, so it shows up as a mismatch with the stored one.
  EXPECT_EQ(scan_review_to_text(*review).value_or(""), stored);
  EXPECT_EQ(json::to_json(*scan_review_to_json(*review)), stored);
  // The form a command answers, an absent checkpoint as null.
  EXPECT_EQ(json::to_json(std::optional<ScanReview>(*review)), stored);
  // An empty optional has to be written as a JSON value of its own, not as an empty text, which
  // would not parse.
  EXPECT_EQ(json::to_json(std::optional<ScanReview>()), "null");
}

}  // namespace
}  // namespace lumivane::scan_review
