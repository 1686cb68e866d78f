/*
 * Pins how the scan review records travel between JSON text and C++ values, down to the exact
 * wording of each refusal. The reading tests parse a text, hand the value to a record or
 * enumeration reader and compare the outcome with an expected string or value. The later tests go
 * the other way: records are written and read back for equality, and records and single fields are
 * compared with the exact text they should produce. The small text builders near the top supply
 * partly filled records, so that a case spells out just the members it is about.
 */
#include "protocol/scan_review/records.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/scan_review/fields.h"
#include "sample_review.h"

namespace lumivane::scan_review {
namespace {

using namespace testing;

// What the value reader makes of the parsed text: "ok" or the reason.
template <class T>
std::string read(const std::string& text) {
  // Parsing and reading fail separately. A text that is not JSON gets the "unparsed: " prefix, so
  // a slip in a test literal cannot pass for a refusal by the record reader. Success collapses to
  // "ok", which lets records of different types share one table.
  auto value = json::parse(text);
  if (!value) return "unparsed: " + value.error().reason;
  auto record = json::from_value<T>(*value);
  return record ? "ok" : record.error().reason;
}

// The array form of a reference: study, series and instance UIDs, then the frame number. The
// reader also takes an object with named keys; the builders below use this shorter form.
const std::string kRef = R"(["1","2","3",1])";
// A complete image check. The deep fault case puts it before a faulty one in the same list, so the
// reader has to get past a good element before it fails.
const std::string kCheck = R"({"id":"q1","answer":"no","note":""})";

// The added members are pasted straight after the last value, so the argument has to be empty or
// begin with a comma. Without additions the record has no checks key.
std::string observation_with(const std::string& members) {
  return R"({"target":)" + kRef + R"(,"series":"S2","slice":1,"window":"Lung","text":"")" +
         members + "}";
}
// Seven of the ten members are present. The other three, annotationId, window and refined, may be
// missing, but of these just window also takes null.
std::string measurement_with(const std::string& members) {
  return R"({"target":)" + kRef +
         R"(,"series":"S2","slice":1,"label":"l","kind":"length","value":12,"unit":"mm")" +
         members + "}";
}
// The ruling is left out, and without it the record is refused, although null is a valid ruling. A
// case may also repeat a key that is already here: "answer as object" adds a second answer, and
// the read is still expected to succeed.
std::string answer_with(const std::string& members) {
  return R"({"id":"q1","question":"?","answer":"yes","basis":"","yes":[],"no":[])" + members + "}";
}
// Lacks the window, which a case has to add, if just as null, before the record reads: a missing
// window is an error of its own.
std::string target_with(const std::string& members) {
  return R"({"target":)" + kRef + R"(,"series":"S2","slice":1,"count":1,"hash":"h")" + members +
         "}";
}
// Lacks mark, measure and report. Only mark is required, so an empty addition gives a text that
// must fail, and adding mark alone is enough to make it read.
std::string options_with(const std::string& members) {
  return R"({"scope":"study","instruction":"x","windows":"current")" + members + "}";
}

// One row of the reading table. The got text is filled while the table is being built, so all
// reads have run before the first comparison.
struct ReadCase {
  const char* name;
  std::string got;
  std::string expected;
};

// Members differ in what may be left out. Defaulted ones such as measurements, checks and refined
// may be missing but refuse null; a ruling or a target's window may be null but must be there; a
// measurement's window may be either. Unknown keys are ignored by batches, observations, targets
// and verdicts, and refused by checklist items, image checks and options.
TEST(ScanReviewRecords, ReadingRules) {
  // The largest values the 32-bit and 64-bit fields hold. One step further, 4294967296 is refused
  // for a slice or a count as an invalid value.
  const std::string u32_max = "4294967295", u64_max = "18446744073709551615";
  // An array may stop early where the remaining members have defaults. A batch has five elements:
  // four read, three fail with a message that names the full five, and six fail as too many.
  // Integer members refuse 12.0 and 1e1 by type, although both are whole, while -1 has the right
  // type and fails by value. A fault met in the text is reported ahead of missing members: an
  // observation holding just a window object fails on the window, not on its absent target.
  const ReadCase cases[] = {
      // batches
      {"batch without measurements",
       read<ReviewBatch>(R"({"start":0,"end":2,"observations":[],"annotationIds":[]})"), "ok"},
      {"batch measurements null",
       read<ReviewBatch>(
           R"({"start":0,"end":2,"observations":[],"annotationIds":[],"measurements":null})"),
       "invalid type: null, expected a sequence"},
      {"batch of four", read<ReviewBatch>("[0,2,[],[]]"), "ok"},
      {"batch of three", read<ReviewBatch>("[0,2,[]]"),
       "invalid length 3, expected struct ReviewBatch with 5 elements"},
      {"batch of six", read<ReviewBatch>("[0,2,[],[],[],1]"),
       "invalid length 6, expected fewer elements in array"},
      {"start -1", read<ReviewBatch>("[-1,2,[],[]]"), "invalid value: integer `-1`, expected u64"},
      {"start u64 max", read<ReviewBatch>("[" + u64_max + ",2,[],[]]"), "ok"},
      {"batch unknown key",
       read<ReviewBatch>(
           "{\"x\":{},\"start\":0,\"end\":2,\"observations\":[],\"annotationIds\":[]}"),
       "ok"},
      // observations
      {"observation without checks", read<BatchObservation>(observation_with("")), "ok"},
      {"observation checks null", read<BatchObservation>(observation_with(R"(,"checks":null)")),
       "invalid type: null, expected a sequence"},
      {"observation window object", read<BatchObservation>(R"({"window":{"width":1,"center":2}})"),
       "invalid type: map, expected a string"},
      {"observation unknown key", read<BatchObservation>(observation_with(R"(,"x":1)")), "ok"},
      // measurements
      {"measurement of seven keys", read<BatchMeasurement>(measurement_with("")), "ok"},
      {"measurement window null", read<BatchMeasurement>(measurement_with(R"(,"window":null)")),
       "ok"},
      {"annotation id null", read<BatchMeasurement>(measurement_with(R"(,"annotationId":null)")),
       "invalid type: null, expected a string"},
      {"refined null", read<BatchMeasurement>(measurement_with(R"(,"refined":null)")),
       "invalid type: null, expected a boolean"},
      {"measurement of nine",
       read<BatchMeasurement>("[" + kRef + R"(,"S2",1,"l","ellipse",1.5,"px","a",null])"), "ok"},
      {"measurement of six", read<BatchMeasurement>("[" + kRef + R"(,"S2",1,"l","ellipse",1.5])"),
       "invalid length 6, expected struct BatchMeasurement with 10 elements"},
      {"slice 12.0", read<BatchMeasurement>("[" + kRef + R"(,"S2",12.0,"l","length",1,"px"])"),
       "invalid type: floating point `12.0`, expected u32"},
      {"slice 1e1", read<BatchMeasurement>("[" + kRef + R"(,"S2",1e1,"l","length",1,"px"])"),
       "invalid type: floating point `10.0`, expected u32"},
      {"slice -1", read<BatchMeasurement>("[" + kRef + R"(,"S2",-1,"l","length",1,"px"])"),
       "invalid value: integer `-1`, expected u32"},
      {"slice u32 max",
       read<BatchMeasurement>("[" + kRef + ",\"S2\"," + u32_max + R"(,"l","length",1,"px"])"),
       "ok"},
      {"slice u32 max + 1",
       read<BatchMeasurement>("[" + kRef + R"(,"S2",4294967296,"l","length",1,"px"])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"kind unknown", read<BatchMeasurement>(R"({"kind":"area"})"),
       "unknown variant `area`, expected `length` or `ellipse`"},
      // verdict answers
      {"answer without ruling", read<VerdictAnswer>(answer_with("")), "missing field `ruling`"},
      {"answer ruling null", read<VerdictAnswer>(answer_with(R"(,"ruling":null)")), "ok"},
      {"answer ruling number", read<VerdictAnswer>(answer_with(R"(,"ruling":1)")),
       "invalid type: integer `1`, expected a string"},
      {"answer as object",
       read<VerdictAnswer>(answer_with(R"(,"ruling":null,"answer":{"yes":null})")), "ok"},
      {"answer object true", read<ImageCheck>(R"({"answer":{"yes":true}})"),
       "invalid type: boolean `true`, expected unit"},
      {"answer object two keys", read<ImageCheck>(R"({"answer":{"yes":null,"no":null}})"),
       "invalid value: map, expected map with a single key"},
      {"answer empty object", read<ImageCheck>(R"({"answer":{}})"),
       "invalid value: map, expected map with a single key"},
      {"answer Yes", read<ImageCheck>(R"({"answer":"Yes"})"),
       "unknown variant `Yes`, expected one of `yes`, `no`, `unclear`"},
      {"answer as number", read<ImageCheck>(R"({"answer":1})"),
       "invalid type: integer `1`, expected string or map"},
      {"verdict answer of six", read<VerdictAnswer>(R"(["q1","?","yes","",[],[]])"),
       "invalid length 6, expected struct VerdictAnswer with 7 elements"},
      {"slice ref of one", read<SliceRef>(R"(["S2"])"),
       "invalid length 1, expected struct SliceRef with 2 elements"},
      // records that refuse unknown keys
      {"checklist item unknown key", read<ChecklistItem>(R"({"id":"q1","question":"?","x":1})"),
       "unknown field `x`, expected `id` or `question`"},
      {"image check unknown key", read<ImageCheck>(R"({"x":1})"),
       "unknown field `x`, expected one of `id`, `answer`, `note`"},
      {"image check note null", read<ImageCheck>(R"({"id":"q1","answer":"no","note":null})"),
       "invalid type: null, expected a string"},
      {"verdict unknown key",
       read<ReviewVerdict>(R"({"impression":"","confidence":"high","answers":[],"x":1})"), "ok"},
      // targets and windows
      {"target without window", read<ReviewTarget>(target_with("")), "missing field `window`"},
      {"target window null", read<ReviewTarget>(target_with(R"(,"window":null)")), "ok"},
      {"window without center", read<ReviewTarget>(target_with(R"(,"window":{"width":400})")),
       "missing field `center`"},
      {"window width null",
       read<ReviewTarget>(target_with(R"(,"window":{"width":null,"center":1})")),
       "invalid type: null, expected f64"},
      {"target of six ending null", read<ReviewTarget>("[" + kRef + R"(,"S2",1,1,"h",null])"),
       "ok"},
      {"target of five", read<ReviewTarget>("[" + kRef + R"(,"S2",1,1,"h"])"),
       "invalid length 5, expected struct ReviewTarget with 6 elements"},
      {"reference without frame",
       read<ReviewTarget>(R"({"target":{"studyUID":"1","seriesUID":"2","instanceUID":"3"}})"),
       "missing field `frame`"},
      {"count u32 max + 1", read<ReviewTarget>("[" + kRef + R"(,"S2",1,4294967296,"h",null])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"frame 1.0", read<ReviewTarget>(R"([["1","2","3",1.0],"S2",1,1,"h",null])"),
       "invalid type: floating point `1.0`, expected u32"},
      {"target unknown key", read<ReviewTarget>(target_with(R"(,"window":null,"x":[])")), "ok"},
      // options
      {"options without measure and report", read<ReviewOptions>(options_with(R"(,"mark":true)")),
       "ok"},
      {"options without mark", read<ReviewOptions>(options_with("")), "missing field `mark`"},
      {"options measure null", read<ReviewOptions>(options_with(R"(,"mark":true,"measure":null)")),
       "invalid type: null, expected a boolean"},
      {"options unknown key", read<ReviewOptions>(options_with(R"(,"mark":true,"x":1)")),
       "unknown field `x`, expected one of `scope`, `instruction`, `windows`, `mark`, `measure`, "
       "`report`"},
      {"windows as array", read<ReviewOptions>(R"({"windows":["current"]})"),
       "invalid type: sequence, expected string or map"},
      {"windows Current", read<ReviewOptions>(R"({"windows":"Current"})"),
       "unknown variant `Current`, expected one of `current`, `lung-soft`, `bone-soft`, "
       "`brain-soft`"},
      {"options of four", read<ReviewOptions>(R"(["study","x","bone-soft",true])"), "ok"},
      {"options of six", read<ReviewOptions>(R"(["study","x","bone-soft",true,false,true])"), "ok"},
      {"options of three", read<ReviewOptions>(R"(["study","x","bone-soft"])"),
       "invalid length 3, expected struct ReviewOptions with 6 elements"},
      {"options of seven", read<ReviewOptions>(R"(["study","x","bone-soft",true,false,true,1])"),
       "invalid length 7, expected fewer elements in array"},
      {"options instruction a number", read<ReviewOptions>(R"(["study",1,"bone-soft",true])"),
       "invalid type: integer `1`, expected a string"},
      {"scope Study", read<ReviewOptions>(R"({"scope":"Study"})"),
       "unknown variant `Study`, expected `series` or `study`"},
      // records as other kinds
      {"batch as string", read<ReviewBatch>(R"("x")"),
       "invalid type: string \"x\", expected struct ReviewBatch"},
      {"window as null", read<TargetWindow>("null"),
       "invalid type: null, expected struct TargetWindow"},
      {"options as boolean", read<ReviewOptions>("true"),
       "invalid type: boolean `true`, expected struct ReviewOptions"},
      {"check as empty array", read<ImageCheck>("[]"),
       "invalid length 0, expected struct ImageCheck with 3 elements"},
      {"deep fault",
       read<ReviewBatch>("[0,2,[" +
                         observation_with(R"(,"checks":[)" + kCheck +
                                          R"(,{"id":"q1","answer":"no","note":"","x":0}])") +
                         "],[]]"),
       "unknown field `x`, expected one of `id`, `answer`, `note`"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all the rows that differ, by
  // name.
  for (const ReadCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(ScanReviewRecords, DefaultsAndNumberKinds) {
  // The text says 12 without a decimal point, and the double member still receives 12.0. The three
  // members absent from the text must come out as an empty id, no window and an unrefined
  // measurement.
  auto m = json::from_value<BatchMeasurement>(*json::parse(measurement_with("")));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, 12.0);
  EXPECT_EQ(m->annotationId, "");
  EXPECT_FALSE(m->window);
  EXPECT_FALSE(m->refined);
  auto t = json::from_value<ReviewTarget>(
      *json::parse(target_with(R"(,"window":{"width":400,"center":40})")));
  // Both have to hold before the next line dereferences them, and the left operand guards the
  // right one.
  ASSERT_TRUE(t && t->window);
  EXPECT_EQ(*t->window, (TargetWindow{400.0, 40.0}));
  // The options argument, in array form.
  auto options = read_review_options_argument(*json::parse(R"(["study","any","bone-soft",true])"));
  ASSERT_TRUE(options);
  // The array stops after mark, so the last two false values, measure and report, are defaults and
  // not input.
  EXPECT_EQ(*options, (ReviewOptions{ReviewScope::study, "any", ReviewWindows::bone_soft, true,
                                     false, false}));
  // The object form of the same argument, with the scope given as a map of one key to null instead
  // of a plain string.
  auto scope = read_review_options_argument(*json::parse(
      R"({"scope":{"study":null},"instruction":" x ","windows":"current","mark":false})"));
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->scope, ReviewScope::study);
  EXPECT_EQ(scope->instruction, " x ");  // taken as given
}

// An enumeration can be written as its name or as a map whose single key is the name and whose
// value is null. Names match by exact case, and a map with no key or with two keys selects
// nothing.
TEST(ScanReviewRecords, EnumerationValues) {
  struct Row {
    const char* text;
    std::string expected;
  };
  const Row windows[] = {
      {R"("lung-soft")", "ok"},
      {R"({"lung-soft":null})", "ok"},
      {R"({"lung-soft":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"lung-soft":null,"current":null})",
       "invalid value: map, expected map with a single key"},
      {R"("Lung-soft")",
       "unknown variant `Lung-soft`, expected one of `current`, `lung-soft`, `bone-soft`, "
       "`brain-soft`"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  for (const Row& row : windows) {
    auto got = read_review_windows_value(*json::parse(row.text));
    EXPECT_EQ(got ? "ok" : got.error().reason, row.expected) << row.text;
    // Both accepted rows spell lung-soft, so one expected value covers them. An accepted row for
    // another window would need its value stored in Row.
    if (got) {
      EXPECT_EQ(*got, ReviewWindows::lung_soft);
    }
  }
  EXPECT_EQ(read_review_scope_value(*json::parse(R"({"study":null})")), ReviewScope::study);
  EXPECT_EQ(read_review_scope_value(*json::parse(R"("series")")), ReviewScope::series);
  EXPECT_FALSE(read_review_scope_value(*json::parse(R"({})")));
}

// Every record written and read back, through text and through a parsed value.
template <class T>
void expect_round_trip(const T& record) {
  // The text serves the first route and is also printed on failure, so a mismatch shows what was
  // written.
  const std::string text = json::to_json(record);
  auto from_text = json::from_json<T>(text);
  // ASSERT_TRUE returns from this helper only. A record that cannot be read back ends its own
  // check, and the calling test carries on with the next record.
  ASSERT_TRUE(from_text) << from_text.error().message() << "\n" << text;
  EXPECT_TRUE(*from_text == record) << text;
  // The second route skips the text. Building the value can itself fail, so it gets its own check
  // before it is dereferenced.
  auto value = json::to_value(record);
  ASSERT_TRUE(value) << value.error().reason;
  auto from_value = json::from_value<T>(*value);
  ASSERT_TRUE(from_value) << from_value.error().reason;
  EXPECT_TRUE(*from_value == record) << text;
}

TEST(ScanReviewRecords, RoundTrips) {
  // The indexes below need the sample to hold at least two targets, a checklist item, and a batch
  // whose first observation has two checks or more.
  const ScanReview review = sample_review();
  expect_round_trip(review.options);
  // One fractional and one whole negative number. The whole one is written without a decimal point
  // and must still come back as the same double.
  expect_round_trip(TargetWindow{350.5, -1000});
  // The top of the 32-bit range must survive both routes without turning negative or into a
  // floating point number.
  expect_round_trip(SliceRef{"S2", 4294967295u});
  expect_round_trip(review.targets[0]);  // without a window
  expect_round_trip(review.targets[1]);
  expect_round_trip(review.checklist[0]);
  expect_round_trip(review.batches[0].observations[0].checks[1]);
  expect_round_trip(observation(1));
  expect_round_trip(measurement(1));
  // Empty texts must return as empty and the absent window as absent. The value 0.1 has no exact
  // binary form, so the writer has to give enough digits to recover the same double. NaN would not
  // work in this test: it is written as null and does not equal itself.
  expect_round_trip(
      BatchMeasurement{ref(1), "S2", 1, "", MeasureKind::ellipse, 0.1, "px", "", {}, false});
  expect_round_trip(review.batches[0]);
  expect_round_trip(verdict_answer());
  expect_round_trip(ReviewVerdict{"Small effusion.", Confidence::moderate, {verdict_answer()}});
}

// The comparison is with whole strings, so a renamed, added or reordered member changes the
// expected text here even when the record still round-trips.
TEST(ScanReviewRecords, WrittenForms) {
  // Every key in declaration order; absent values as null, empty texts as "".
  const std::string ref1 =
      R"({"studyUID":"1.2.840.1","seriesUID":"1.2.840.1.2","instanceUID":"1.2.840.1.2.1","frame":1})";
  EXPECT_EQ(
      json::to_json(ReviewTarget{ref(1), "S2", 1, 10, "", {}}),
      R"({"target":)" + ref1 + R"(,"series":"S2","slice":1,"count":10,"hash":"","window":null})");
  // JSON has no NaN, so the value becomes null. The unit's superscript stays as plain UTF-8 and is
  // not escaped.
  EXPECT_EQ(
      json::to_json(BatchMeasurement{ref(1), "S2", 1, "l", MeasureKind::ellipse, std::nan(""),
                                     "mm²", "", TargetWindow{350.5, 40}, false}),
      R"({"target":)" + ref1 +
          R"(,"series":"S2","slice":1,"label":"l","kind":"ellipse","value":null,"unit":"mm²",)"
          R"("annotationId":"","window":{"width":350.5,"center":40},"refined":false})");
  // This writer function appends to a Writer supplied by the caller. The cast from 3 ties
  // brain-soft to the enumerator's number, so reordering the enumeration would fail here.
  json::Writer w;
  serialize_review_options(
      {ReviewScope::study, "x", static_cast<ReviewWindows>(3), true, false, true}, w);
  EXPECT_EQ(w.str(), R"({"scope":"study","instruction":"x","windows":"brain-soft","mark":true,)"
                     R"("measure":false,"report":true})");
  // A filled list, an empty list and an absent ruling side by side: objects, an empty array and
  // null.
  EXPECT_EQ(
      json::to_json(VerdictAnswer{"q1", "?", CheckAnswer::no, "", {{"S2", 1}}, {}, {}}),
      R"({"id":"q1","question":"?","answer":"no","basis":"","yes":[{"series":"S2","slice":1}],)"
      R"("no":[],"ruling":null})");
}

TEST(ScanReviewFields, CompactNumbers) {
  struct Row {
    double value;
    const char* text;
  };
  // Whole numbers lose their fraction up to 9007199254740991, which is 2^53 - 1; the next one,
  // 2^53, keeps a ".0". Negative zero loses its sign, and NaN and infinity become null.
  const Row rows[] = {{12.0, "12"},
                      {12.5, "12.5"},
                      {-3.0, "-3"},
                      {-0.0, "0"},
                      {1500, "1500"},
                      {-600, "-600"},
                      {0.5, "0.5"},
                      {9007199254740991.0, "9007199254740991"},
                      {9007199254740992.0, "9007199254740992.0"},
                      {1e300, "1e+300"},
                      {std::nan(""), "null"},
                      {-INFINITY, "null"}};
  // Each row gets a fresh string, so nothing from an earlier number can end up in the comparison.
  for (const Row& row : rows) {
    std::string out;
    write_compact_number(row.value, out);
    EXPECT_EQ(out, row.text) << row.value;
  }
}

// Window and state are written twice into one object on purpose of comparison: the filled and the
// absent form both show up in a single expected text, which is not meant to be read back as a
// record.
TEST(ScanReviewFields, FieldWriters) {
  json::Writer w;
  w.begin_object();
  write_window_field(w, std::nullopt);
  write_window_field(w, TargetWindow{400, 40});
  write_verdict_field(w, std::nullopt);
  write_state_field(w, std::nullopt);
  write_state_field(w, ReviewState::paused);
  write_confidence_field(w, Confidence::high);
  // The same enumeration goes out under two keys, state and status. Most of these helpers fix the
  // key themselves, while the answer and windows writers take it as an argument.
  write_status_field(w, ReviewState::complete);
  write_kind_field(w, MeasureKind::ellipse);
  write_value_field(w, 12.0);
  write_check_answer_field(w, "answer", CheckAnswer::unclear);
  write_review_windows_field(w, "windows", ReviewWindows::lung_soft);
  write_checks_field(w, {});
  w.end_object();
  EXPECT_EQ(w.str(),
            R"({"window":null,"window":{"width":400,"center":40},"verdict":null,"state":null,)"
            R"("state":"paused","confidence":"high","status":"complete","kind":"ellipse",)"
            R"("value":12,"answer":"unclear","windows":"lung-soft","checks":[]})");
}

}  // namespace
}  // namespace lumivane::scan_review
