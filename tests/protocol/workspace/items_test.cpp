/*
 * Checks the JSON forms of key images, notes, observations and reports, both as written and as
 * read. Small text fragments are joined into records and read by testing::reasons through the text
 * reader and through a parsed value, because the two may stop for different reasons. The last test
 * contrasts list readers, which fail on one bad element, with row readers, which skip it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/workspace/image_note.h"
#include "protocol/workspace/key_image.h"
#include "protocol/workspace/report.h"
#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

const std::string kItemRef = R"(["1","2","3",1])";
// A view in array form with its display left off the end; the key image cases below rely on this
// being accepted.
const std::string kView = "[" + kItemRef + "]";
const std::string kObservation = R"({"id":"o1","text":"t","createdAt":"c"})";

// `members` goes in after the last member, so it must be empty or begin with a comma. An empty
// argument gives the smallest accepted report, without studyUID, templateId and generatedAt.
std::string report_with(const std::string& members) {
  return R"({"id":"r1","observations":[)" + kObservation + R"(],"text":"","updatedAt":"u")" +
         members + "}";
}

TEST(WorkspaceItems, WrittenForms) {
  Report report;
  report.id = "r1";
  report.observations = {ReportObservation{"o1", "t", std::nullopt, ""}};
  report.updatedAt = "u";
  // Absent values are written in two ways: the optional texts of a report become null, but an
  // observation without a view leaves the key out. Changing either one changes the stored text.
  EXPECT_EQ(json::to_json(report),
            R"({"id":"r1","studyUID":null,"templateId":null,)"
            R"("observations":[{"id":"o1","text":"t","createdAt":""}],"text":"",)"
            R"("generatedAt":null,"updatedAt":"u"})");
  // The three optional texts read back absent, given as null or left out.
  EXPECT_EQ(json::from_json<Report>(json::to_json(report)), report);
  const Report minimal{"r1", {}, {}, {{"o1", "t", {}, "c"}}, "", {}, "u"};
  EXPECT_EQ(json::from_json<Report>(report_with("")), minimal);
  ImageNote note = sample::note(1);
  // An odd sample has no annotationId, so four members remain: id, target, text and updatedAt.
  EXPECT_EQ(json::parse(json::to_json(note))->as_object().size(), 4u);
  auto with_null = json::from_json<ImageNote>(R"({"id":"n","target":)" + kItemRef +
                                              R"(,"annotationId":null,"text":"","updatedAt":""})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->annotationId);
  // Null is accepted on input but not preserved: it becomes an absent value, and the writer then
  // omits the key.
  EXPECT_EQ(json::to_json(*with_null).find("annotationId"), std::string::npos);
  auto observation =
      json::from_json<ReportObservation>(R"({"id":"o","text":"","view":null,"createdAt":""})");
  ASSERT_TRUE(observation);
  EXPECT_EQ(json::to_json(*observation), R"({"id":"o","text":"","createdAt":""})");
}

TEST(WorkspaceItems, ReadingRules) {
  // A fourth entry gives the value reader's reason where it differs from the text reader's. With
  // an element too many, the text reader finds text where the array should close, while the value
  // reader already knows the full count. A short array is reported at the first required element
  // it lacks: a note of two elements passes over the optional annotationId at index 2 and fails on
  // the text at index 3, hence `invalid length 3`.
  const ReadCase cases[] = {
      // key images
      {"key image array", reasons<KeyImage>(R"(["k","n",)" + kView + R"(,""])"), "ok"},
      {"key image of three", reasons<KeyImage>(R"(["k","n",)" + kView + "]"),
       "invalid length 3, expected struct KeyImage with 4 elements"},
      {"key image of five", reasons<KeyImage>(R"(["k","n",)" + kView + R"(,"",""])"),
       "trailing characters", "invalid length 5, expected fewer elements in array"},
      {"key image view null", reasons<KeyImage>(R"({"id":"k","view":null})"),
       "invalid type: null, expected struct SavedView"},
      {"key image without name and time", reasons<KeyImage>(R"({"id":"k","view":)" + kView + "}"),
       "missing field `name`"},
      {"time as a number", reasons<KeyImage>(R"(["k","n",)" + kView + ",5]"),
       "invalid type: integer `5`, expected a string"},
      // notes
      {"note with null annotation id",
       reasons<ImageNote>(R"(["n",)" + kItemRef + R"(,null,"t",""])"), "ok"},
      {"note of two", reasons<ImageNote>(R"(["n",)" + kItemRef + "]"),
       "invalid length 3, expected struct ImageNote with 5 elements"},
      {"note of three", reasons<ImageNote>(R"(["n",)" + kItemRef + R"(,"a"])"),
       "invalid length 3, expected struct ImageNote with 5 elements"},
      {"note of four", reasons<ImageNote>(R"(["n",)" + kItemRef + R"(,"a","t"])"),
       "invalid length 4, expected struct ImageNote with 5 elements"},
      {"annotation id twice", reasons<ImageNote>(R"({"annotationId":null,"annotationId":"a"})"),
       "duplicate field `annotationId`", "missing field `id`"},
      {"annotation id as number", reasons<ImageNote>(R"({"annotationId":1})"),
       "invalid type: integer `1`, expected a string"},
      {"note extra key",
       reasons<ImageNote>(R"({"x":1,"id":"n","target":)" + kItemRef +
                          R"(,"text":"","updatedAt":""})"),
       "ok"},
      // observations
      {"observation of two", reasons<ReportObservation>(R"(["o","t"])"),
       "invalid length 3, expected struct ReportObservation with 4 elements"},
      {"observation with null view", reasons<ReportObservation>(R"(["o","t",null,""])"), "ok"},
      {"observation view as string", reasons<ReportObservation>(R"({"view":"v"})"),
       R"(invalid type: string "v", expected struct SavedView)"},
      // reports
      {"report minimal object", reasons<Report>(report_with("")), "ok"},
      {"report without observations", reasons<Report>(R"({"id":"r","text":"","updatedAt":""})"),
       "missing field `observations`"},
      {"report observations null", reasons<Report>(R"({"observations":null})"),
       "invalid type: null, expected a sequence"},
      {"report without text", reasons<Report>(R"({"id":"r","observations":[],"updatedAt":""})"),
       "missing field `text`"},
      {"report array with nulls", reasons<Report>(R"(["r",null,null,[],"",null,""])"), "ok"},
      {"report of six", reasons<Report>(R"(["r",null,null,[],"",null])"),
       "invalid length 6, expected struct Report with 7 elements"},
      {"report of eight", reasons<Report>(R"(["r",null,null,[],"",null,"",""])"),
       "trailing characters", "invalid length 8, expected fewer elements in array"},
      {"bad observation",
       reasons<Report>(R"({"observations":[)" + kObservation + R"(,{"id":"o2","text":""}]})"),
       "missing field `createdAt`"},
      {"text twice", reasons<Report>(report_with(R"(,"text":"again")")), "duplicate field `text`",
       "ok"},
      {"report extra key", reasons<Report>(report_with(R"(,"status":{"a":[]})")), "ok"},
  };
  // Both readers have already run while the table was built; this call just compares the stored
  // reasons and names the failing case and reader.
  testing::expect_reasons(cases);
}

TEST(WorkspaceItems, ListsFailAsAWholeAndStoredRowsLeniently) {
  // Complete except for `id`, so each failure below has a single possible cause.
  const json::Value bad = *json::parse(R"({"observations":[],"text":"","updatedAt":""})");
  const std::vector<json::Value> reports = {*report_to_json(sample::report(0)), bad,
                                            *report_to_json(sample::report(2))};
  // The good rows keep their order around the dropped one, and the caller gets no sign that a row
  // was skipped.
  EXPECT_EQ(read_report_rows(reports), (std::vector<Report>{sample::report(0), sample::report(2)}));
  // When no row can be read the result is an empty list, not an error.
  EXPECT_TRUE(read_report_rows(std::vector<json::Value>{bad, bad}).empty());
  // The same three elements read as one list value fail as a whole, with the reason of the bad
  // element.
  EXPECT_EQ(read_report_list_value(json::Value(json::Array(reports))).error().reason,
            "missing field `id`");

  // A null row and a bare number are skipped just like an object with a missing field, so a row
  // need not even be an object.
  const std::vector<json::Value> keys = {json::Value(), *key_image_to_json(sample::key_image(3))};
  EXPECT_EQ(read_key_image_rows(keys), std::vector<KeyImage>{sample::key_image(3)});
  const std::vector<json::Value> notes = {*image_note_to_json(sample::note(4)), json::Value(2.0)};
  EXPECT_EQ(read_image_note_rows(notes), std::vector<ImageNote>{sample::note(4)});
  EXPECT_EQ(read_image_note_list_value(json::Value(json::Array(notes))).error().reason,
            "invalid type: floating point `2.0`, expected struct ImageNote");
}

}  // namespace
}  // namespace lumivane::workspace
