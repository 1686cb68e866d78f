/*
 * Covers reading annotations from JSON and writing them back, with the exact error sentences for
 * malformed input. Small builders splice extra members or elements into otherwise complete text,
 * and a table of cases compares the outcome of each read. Objects and positional arrays are both
 * accepted on reading, while the writing test expects the object form. The last test sets the
 * strict list readers, which fail as a whole, against the reader of stored rows, which drops what
 * it cannot read.
 */
#include "protocol/workspace/annotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

// An image reference in positional form: study, series and instance UID, then the frame. The first
// test shows it written back as an object with named keys.
const std::string kRef = R"(["1","2","3",1])";

// An annotation object with `members` put in front of the required ones.
std::string annotation_with(const std::string& members) {
  // The text is joined as it stands, so a non-empty argument must end in its own comma. Coming
  // first, it can also repeat a required key, as the second colour case does. The colour red is
  // read without complaint, since the #rrggbb rule belongs to validation and not to reading.
  return "{" + members + R"("id":"a1","target":)" + kRef +
         R"(,"tool":"Length","label":"","color":"red","visible":true,)"
         R"("points":[[1,2,3],[4,5,6]],"normal":[0,0,1]})";
}

// Holds the eight required elements in field order; the tail starts with a comma and adds the
// ninth and tenth, up and the text box.
std::string annotation_array(const std::string& tail) {
  return R"(["a1",)" + kRef + R"(,"Length","","red",true,[],[0,0,1])" + tail + "]";
}

TEST(Annotations, AbsentPartsAreLeftOutNeverNull) {
  auto read = json::from_json<Annotation>(annotation_with(R"("up":null,"textBox":null,)"));
  // An explicit null for up or textBox reads the same as a missing key: both end as an empty
  // optional.
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->up);
  EXPECT_FALSE(read->textBox);
  EXPECT_EQ(read->points[1], (Point3{4.0, 5.0, 6.0}));
  // Coordinates given as integers come back with a decimal point because they are held as doubles,
  // while the frame stays an integer.
  EXPECT_EQ(json::to_json(*read),
            R"({"id":"a1","target":{"studyUID":"1","seriesUID":"2","instanceUID":"3","frame":1},)"
            R"("tool":"Length","label":"","color":"red","visible":true,)"
            R"("points":[[1.0,2.0,3.0],[4.0,5.0,6.0]],"normal":[0.0,0.0,1.0]})");
  auto value = annotation_to_json(*read);
  ASSERT_TRUE(value);
  // Ten fields less the two empty optionals leaves eight members, so neither is stored as null in
  // the value form.
  EXPECT_EQ(value->as_object().size(), 8u);
}

TEST(Annotations, ReadingRules) {
  // Many rows use incomplete objects on purpose. A wrong type is reported when it is met, before
  // missing fields are looked for, so an object holding just a null points list complains about
  // the null and not about the id. When several fields are missing, the id is the one named. Rows
  // with two expected sentences describe input that gives two different outcomes, such as a
  // repeated colour, which is an error in one and accepted in the other.
  const ReadCase cases[] = {
      {"array of 8", reasons<Annotation>(annotation_array("")), "ok"},
      {"array of 9, up null", reasons<Annotation>(annotation_array(",null")), "ok"},
      {"array of 10", reasons<Annotation>(annotation_array(R"(,[0,1,0],[[1,2,3],true])")), "ok"},
      {"array of 7", reasons<Annotation>(R"(["a1",)" + kRef + R"(,"Length","","red",true,[]])"),
       "invalid length 7, expected struct Annotation with 10 elements"},
      {"array of 11", reasons<Annotation>(annotation_array(",null,null,null")),
       "trailing characters", "invalid length 11, expected fewer elements in array"},
      {"from a number", reasons<Annotation>("5"),
       "invalid type: integer `5`, expected struct Annotation"},
      {"point of two", reasons<Annotation>(R"({"points":[[1,2,3],[1,2]]})"),
       "invalid length 2, expected an array of length 3"},
      {"point of four", reasons<Annotation>(annotation_with(R"("up":[1,2,3,4],)")),
       "trailing characters", "invalid length 4, expected fewer elements in array"},
      {"null coordinate", reasons<Annotation>(annotation_with(R"("up":[1,null,3],)")),
       "invalid type: null, expected f64"},
      {"string coordinate", reasons<Annotation>(annotation_with(R"("up":["1",2,3],)")),
       R"(invalid type: string "1", expected f64)"},
      {"points null", reasons<Annotation>(R"({"points":null})"),
       "invalid type: null, expected a sequence"},
      {"tool in lower case", reasons<Annotation>(R"({"tool":"length"})"),
       "unknown variant `length`, expected one of `Length`, `Angle`, `EllipticalROI`, `Probe`, "
       "`ArrowAnnotate`, `Label`, `NumberedPoint`"},
      {"tool as object", reasons<AnnotationTool>(R"({"Angle":null})"), "ok"},
      {"tool object with value", reasons<AnnotationTool>(R"({"Angle":1})"),
       "invalid type: integer `1`, expected unit"},
      {"tool as number", reasons<AnnotationTool>("3"),
       "invalid type: integer `3`, expected string or map"},
      {"visible as 1", reasons<Annotation>(R"({"visible":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {"visible as string", reasons<Annotation>(R"({"visible":"true"})"),
       R"(invalid type: string "true", expected a boolean)"},
      {"unknown key", reasons<Annotation>(annotation_with(R"("comment":[{"x":1}],)")), "ok"},
      {"second colour", reasons<Annotation>(annotation_with(R"("color":"red",)")),
       "duplicate field `color`", "ok"},
      {"without id and normal", reasons<Annotation>(R"({"target":)" + kRef + "}"),
       "missing field `id`"},
      {"text box without hasMoved",
       reasons<Annotation>(annotation_with(R"("textBox":{"worldPosition":[1,2,3]},)")),
       "missing field `hasMoved`"},
      {"text box as array", reasons<Annotation>(annotation_with(R"("textBox":[[1,2,3],true],)")),
       "ok"},
      {"text box as text", reasons<Annotation>(annotation_with(R"("textBox":"x",)")),
       R"(invalid type: string "x", expected struct TextBox)"},
      {"text box of three", reasons<TextBox>("[[1,2,3]]"),
       "invalid length 1, expected struct TextBox with 2 elements"},
  };
  testing::expect_reasons(cases);
}

TEST(Annotations, ToolIsWrittenAsItsName) {
  // The object form with a null value is accepted on reading, but the tool is written as a plain
  // string, so a round trip does not keep that spelling.
  auto tool = json::from_json<AnnotationTool>(R"({"Angle":null})");
  ASSERT_TRUE(tool);
  EXPECT_EQ(json::to_json(*tool), R"("Angle")");
  json::Writer w;
  serialize_annotation_tool(AnnotationTool::NumberedPoint, w);
  EXPECT_EQ(w.str(), R"("NumberedPoint")");
}

TEST(Annotations, ListsFailAsAWholeAndStoredRowsLeniently) {
  // The middle row has a target and nothing else, so it cannot be read; the rows around it are
  // valid.
  const std::vector<json::Value> rows = {*annotation_to_json(sample::annotation(0)),
                                         *json::parse(R"({"target":["1","2","3",1]})"),
                                         *annotation_to_json(sample::annotation(1))};
  // The unreadable row is skipped and its neighbours keep their order.
  EXPECT_EQ(read_annotation_rows(rows),
            (std::vector<Annotation>{sample::annotation(0), sample::annotation(1)}));
  EXPECT_TRUE(read_annotation_rows({}).empty());
  // The same three rows read as a list give no partial result, just the reason from the middle
  // one.
  EXPECT_EQ(read_annotation_list_value(json::Value(json::Array(rows))).error().reason,
            "missing field `id`");
  // The second element starts with a numeric id ahead of its proper one. The wrong type stops the
  // read there, and the valid first element does not save the list.
  const std::string text = "[" + annotation_with("") + "," + annotation_with(R"("id":5,)") + "]";
  json::TextReader r(text);
  EXPECT_EQ(read_annotation_list_json(r).error().reason,
            "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace lumivane::workspace
