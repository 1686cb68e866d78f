/*
 * Checks how structure measurements, segmentations and studies become JSON and return from it, and
 * which reason a refused input gives. Written forms are compared as exact strings, so key order
 * and number format count. The reading rules sit in a table: `reasons` reads an input both
 * straight from text and from a parsed value, and `expect_reasons` compares the outcomes. The last
 * test sets the lenient reading of stored rows against the strict reading of a list.
 */
#include "protocol/workspace/segmentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/workspace/workspace.h"
#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

// `members` lands directly behind the last required member, so it is either empty or brings its
// own leading comma, as in `,"firstImage":0`.
std::string structure_with(const std::string& members) {
  return R"({"id":"liver","found":true,"voxels":1200,"volumeMl":1.5,"extentMm":[1,2,3],)"
         R"("truncated":false)" +
         members + "}";
}

// A core value is an optional inside an optional. Outer empty means not measured and leaves the
// key out; inner empty means measured without a value and is written as null. Merging the two
// levels in a writer or reader would lose that difference.
TEST(Segmentations, CoreValuesKeepTheirThreeStatesThroughAReading) {
  StructureMeasurement s;
  s.id = "liver";
  s.voxels = 1200;
  EXPECT_EQ(json::to_json(s),
            R"({"id":"liver","found":false,"voxels":1200.0,"volumeMl":0.0,"meanHu":null,)"
            R"("firstImage":null,"lastImage":null,"largestImage":null,"extentMm":[0.0,0.0,0.0],)"
            R"("truncated":false})");
  // The inner type is spelled out because assigning `std::nullopt` or `{}` would empty the outer
  // optional instead, and the key would vanish from the text.
  s.coreHu = std::optional<double>{};  // measured without a value
  s.coreFatPercent = 12.5;
  const std::string text = json::to_json(s);
  EXPECT_NE(text.find(R"("coreHu":null,"coreFatPercent":12.5,)"), std::string::npos);
  // Null stays measured without a value, from text and from a parsed value alike; an
  // absent key stays not measured.
  auto back = json::from_json<StructureMeasurement>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->coreHu, CoreValue(std::optional<double>()));
  EXPECT_EQ(back->coreFatPercent, CoreValue{12.5});
  EXPECT_EQ(json::to_json(*back), text);
  auto value = structure_measurement_to_json(s);
  ASSERT_TRUE(value);
  auto from_value = structure_measurement_from_value(*value);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, s);
  auto unmeasured = json::from_json<StructureMeasurement>(structure_with(""));
  ASSERT_TRUE(unmeasured);
  EXPECT_EQ(unmeasured->coreHu, std::nullopt);
  EXPECT_EQ(unmeasured->coreFatPercent, std::nullopt);
  // That state passes the check: it is how the segmentation code reports an empty core.
  EXPECT_TRUE(structure_measurement_to_json(s));
}

// Voxels, a double, takes an integer, but an image number must be written as one: 3.0 is refused
// although whole, and 9223372036854775808 is 2^63, one above the largest i64. A bad value is
// reported when it is met, before missing members are looked for, so `{"extentMm":[1,2]}`
// complains of its length and not of `id`.
TEST(Segmentations, ReadingRules) {
  const std::string twelve = R"(["liver",true,1,2,null,null,null,null,null,null,[1,2,3],true])";
  // Ends right behind the `structures` key, so a case supplies that value, further members if
  // wanted, and the closing brace.
  const std::string segmentation = R"({"id":"s","studyUID":"1","seriesId":"2","source":"",)"
                                   R"("model":"m","createdAt":"c","labels":"QQ==","structures":)";
  // The third entry is the reason expected from text; a fourth stands where the parsed value gives
  // another. A repeated `model` fails in text but is already merged in the value. In array form
  // the core values may be missing: five elements get past indexes 5 and 6 and fail at index 7,
  // hence `invalid length 7`. Likewise eight elements are enough for a segmentation, since the
  // ninth is the optional choice.
  const ReadCase cases[] = {
      {"voxels as integer", reasons<StructureMeasurement>(structure_with("")), "ok"},
      {"image numbers",
       reasons<StructureMeasurement>(
           structure_with(R"(,"firstImage":0,"lastImage":-3,"largestImage":null)")),
       "ok"},
      {"image number 3.0", reasons<StructureMeasurement>(structure_with(R"(,"firstImage":3.0)")),
       "invalid type: floating point `3.0`, expected i64"},
      {"image number 12.5", reasons<StructureMeasurement>(structure_with(R"(,"lastImage":12.5)")),
       "invalid type: floating point `12.5`, expected i64"},
      {"image number as text",
       reasons<StructureMeasurement>(structure_with(R"(,"largestImage":"12")")),
       R"(invalid type: string "12", expected i64)"},
      {"image number too big",
       reasons<StructureMeasurement>(structure_with(R"(,"firstImage":9223372036854775808)")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"without found", reasons<StructureMeasurement>(R"({"id":"x","voxels":1})"),
       "missing field `found`"},
      {"without truncated",
       reasons<StructureMeasurement>(R"({"id":"x","found":true,"voxels":1,)"
                                     R"("volumeMl":1,"extentMm":[1,2,3]})"),
       "missing field `truncated`"},
      {"extent of two", reasons<StructureMeasurement>(R"({"extentMm":[1,2]})"),
       "invalid length 2, expected an array of length 3"},
      {"extent with null", reasons<StructureMeasurement>(R"({"extentMm":[1,null,3]})"),
       "invalid type: null, expected f64"},
      {"voxels null", reasons<StructureMeasurement>(R"({"voxels":null})"),
       "invalid type: null, expected f64"},
      {"array of twelve", reasons<StructureMeasurement>(twelve), "ok"},
      {"array of eleven",
       reasons<StructureMeasurement>(R"(["liver",true,1,2,null,null,null,null,null,null,[1,2,3]])"),
       "invalid length 11, expected struct StructureMeasurement with 12 elements"},
      {"array ending after meanHu", reasons<StructureMeasurement>(R"(["liver",true,1,2,null])"),
       "invalid length 7, expected struct StructureMeasurement with 12 elements"},
      {"segmentation", reasons<Segmentation>(segmentation + "[" + twelve + "]}"), "ok"},
      {"segmentation without labels",
       reasons<Segmentation>(R"({"id":"s","studyUID":"1","seriesId":"2","source":"",)"
                             R"("model":"m","createdAt":"c","structures":[]})"),
       "missing field `labels`"},
      {"structures null", reasons<Segmentation>(segmentation + "null}"),
       "invalid type: null, expected a sequence"},
      {"model twice", reasons<Segmentation>(segmentation + R"([],"model":"n"})"),
       "duplicate field `model`", "ok"},
      {"segmentation extra key", reasons<Segmentation>(segmentation + R"([],"notes":[1]})"), "ok"},
      {"segmentation of eight", reasons<Segmentation>(R"(["s","1","2","","m","c","",[]])"), "ok"},
      {"segmentation with its choice",
       reasons<Segmentation>(segmentation + R"([],"chosen":["liver"]})"), "ok"},
      {"choice not a list", reasons<Segmentation>(segmentation + R"([],"chosen":"liver"})"),
       R"(invalid type: string "liver", expected a sequence)"},
      {"segmentation of seven", reasons<Segmentation>(R"(["s","1","2","","m","c",""])"),
       "invalid length 7, expected struct Segmentation with 9 elements"},
      {"segmentation of nine", reasons<Segmentation>(R"(["s","1","2","","m","c","",[],["liver"]])"),
       "ok"},
      {"bad structure", reasons<Segmentation>(segmentation + R"([{"id":"x"}]})"),
       "missing field `found`"},
      // studies
      {"study of two", reasons<WorkspaceStudy>(R"(["s","d"])"), "ok"},
      {"study with null example",
       reasons<WorkspaceStudy>(R"({"id":"s","description":"d",)"
                               R"("exampleId":null})"),
       "ok"},
      {"study of one", reasons<WorkspaceStudy>(R"(["s"])"),
       "invalid length 1, expected struct WorkspaceStudy with 3 elements"},
      {"study of four", reasons<WorkspaceStudy>(R"(["s","d",null,1])"), "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {"study from null", reasons<WorkspaceStudy>("null"),
       "invalid type: null, expected struct WorkspaceStudy"},
  };
  testing::expect_reasons(cases);
  // A result saved before the choice was kept is written as it was read: eight keys.
  const Segmentation older{"s", "1", "2", "", "m", "c", "", {}};
  // The ninth member keeps its default here, and `chosen` is then left out altogether, not written
  // as null.
  EXPECT_EQ(json::to_json(older),
            R"({"id":"s","studyUID":"1","seriesId":"2","source":"","model":"m",)"
            R"("createdAt":"c","labels":"","structures":[]})");
  EXPECT_EQ(json::to_json(WorkspaceStudy{"s", "d", std::nullopt}),
            R"({"id":"s","description":"d"})");
}

// Rows are read one by one: a row that fails is dropped and the others keep their order. A list of
// structures is strict, so one bad entry fails the whole list.
TEST(Segmentations, StoredRowsReadLeniently) {
  // Spoils one member deep inside a well-formed segmentation: a default `json::Value` is null,
  // which `truncated` does not accept.
  json::Value bad = *segmentation_to_json(sample::segmentation(1));
  bad.as_object()
      .find("structures")
      ->as_array()[0]
      .as_object()
      .insert_or_assign("truncated", json::Value());
  const std::vector<json::Value> rows = {*segmentation_to_json(sample::segmentation(0)), bad,
                                         *segmentation_to_json(sample::segmentation(2))};
  EXPECT_EQ(read_segmentation_rows(rows),
            (std::vector<Segmentation>{sample::segmentation(0), sample::segmentation(2)}));
  EXPECT_EQ(
      read_structure_measurement_list_value(*rows[1].as_object().find("structures")).error().reason,
      "invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace lumivane::workspace
