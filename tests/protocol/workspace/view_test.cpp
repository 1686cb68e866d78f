/*
 * Checks the JSON forms of the records that describe what the viewer shows: image references,
 * display settings, saved views, navigation, and the maps of views by key. Shared fragments are
 * spliced into larger inputs, so one reference serves as an object, as an element of an array and
 * as part of a map. The tests cover the exact written text, the reasons for refused input, the
 * order and strictness of maps, and readers that take null for an absent record.
 */
#include "protocol/workspace/view.h"

#include <gtest/gtest.h>

#include <string>

#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

// Frame 4 is what later tests look for to see that this reference was really read. One case drops
// the opening brace with `substr(1)` to put an unknown key in front.
const std::string kRef = R"({"studyUID":"1","seriesUID":"2","instanceUID":"3","frame":4})";
const std::string kDisplay = R"({"width":40,"center":-20,"zoom":1,"pan":[0,0],"rotation":0,)"
                             R"("invert":false,"flipH":false,"flipV":false})";

// Both arguments are raw JSON, pasted in unquoted, so a case can pass a wrong type or a number out
// of range, such as `null` for the slots or 256 for `active`.
std::string navigation_with(const std::string& slots, const std::string& active = "1") {
  return R"({"screen":"viewer","slots":)" + slots + R"(,"active":)" + active +
         R"(,"split":false,"sidebar":true,"inspector":false})";
}

TEST(ViewRecords, WrittenForms) {
  EXPECT_EQ(json::to_json(SavedView{sample::image(0), std::nullopt}),
            R"({"target":{"studyUID":"1.2.826.0.1.3680043.8.0.0","seriesUID":)"
            R"("1.2.826.0.1.3680043.8.0.1","instanceUID":"1.2.826.0.1.3680043.8.0.7","frame":1}})");
  // Integers given for floats are written back with a fraction.
  auto display = json::from_json<Display>(kDisplay);
  ASSERT_TRUE(display);
  EXPECT_EQ(json::to_json(*display),
            R"({"width":40.0,"center":-20.0,"zoom":1.0,"pan":[0.0,0.0],"rotation":0.0,)"
            R"("invert":false,"flipH":false,"flipV":false})");
  // An empty slot is written as null because the array has a fixed length of two, whereas a view
  // without display drops that key.
  Navigation empty;
  EXPECT_EQ(json::to_json(empty), R"({"screen":"library","slots":[null,null],"active":0,)"
                                  R"("split":false,"sidebar":false,"inspector":false})");
  // A view without display, given with null, reads without one.
  auto view = json::from_json<SavedView>(R"({"display":null,"target":)" + kRef + "}");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->display);
  EXPECT_EQ(json::to_json(*view), R"({"target":)" + kRef + "}");
}

TEST(ViewRecords, ReadingRules) {
  // Where text and parsed value differ, the text reason comes first: given three slots, the text
  // reader stops after two and finds trailing characters, while the value knows its length is 3.
  // Limits follow the integer types: 4294967296 is 2^32, one too many for a u32 frame, and 256 is
  // one too many for a u8. `active` 255 passes although there are two slots, so reading checks the
  // type's range, not the slot index. A screen may also be an object with its name as key and null
  // as value.
  const ReadCase cases[] = {
      {"reference as array", reasons<ImageReference>(R"(["1","2","3",2])"), "ok"},
      {"reference extra key", reasons<ImageReference>(R"({"sopUID":{"a":[1]},)" + kRef.substr(1)),
       "ok"},
      {"empty texts and frame 0",
       reasons<ImageReference>(R"({"studyUID":"","seriesUID":"","instanceUID":"","frame":0})"),
       "ok"},
      {"frame 1.0", reasons<ImageReference>(R"(["1","2","3",1.0])"),
       "invalid type: floating point `1.0`, expected u32"},
      {"frame too big", reasons<ImageReference>(R"(["1","2","3",4294967296])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"reference short", reasons<ImageReference>(R"(["1","2","3"])"),
       "invalid length 3, expected struct ImageReference with 4 elements"},
      {"reference from null", reasons<ImageReference>("null"),
       "invalid type: null, expected struct ImageReference"},
      {"view of target only", reasons<SavedView>("[" + kRef + "]"), "ok"},
      {"view with null display", reasons<SavedView>("[" + kRef + ",null]"), "ok"},
      {"view empty", reasons<SavedView>("[]"),
       "invalid length 0, expected struct SavedView with 2 elements"},
      {"view of three", reasons<SavedView>("[" + kRef + ",null,1]"), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"view without target", reasons<SavedView>(R"({"display":)" + kDisplay + "}"),
       "missing field `target`"},
      {"display short", reasons<Display>("[1,2,3,[4,5],6,true,false]"),
       "invalid length 7, expected struct Display with 8 elements"},
      {"display pan of three", reasons<Display>(R"({"pan":[1,2,3]})"), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"display null float", reasons<Display>(R"({"zoom":null})"),
       "invalid type: null, expected f64"},
      {"navigation, first slot empty",
       reasons<Navigation>(navigation_with(R"([null,{"target":)" + kRef + "}]")), "ok"},
      {"navigation slot as array", reasons<Navigation>(navigation_with("[[" + kRef + "],null]")),
       "ok"},
      {"slots of one", reasons<Navigation>(navigation_with("[null]")),
       "invalid length 1, expected an array of length 2"},
      {"slots of three", reasons<Navigation>(navigation_with("[null,null,null]")),
       "trailing characters", "invalid length 3, expected fewer elements in array"},
      {"slots null", reasons<Navigation>(navigation_with("null")),
       "invalid type: null, expected an array of length 2"},
      {"active 255", reasons<Navigation>(navigation_with("[null,null]", "255")), "ok"},
      {"active 256", reasons<Navigation>(navigation_with("[null,null]", "256")),
       "invalid value: integer `256`, expected u8"},
      {"navigation short", reasons<Navigation>(R"(["viewer",[null,null],0,true,true])"),
       "invalid length 5, expected struct Navigation with 6 elements"},
      {"screen case", reasons<Screen>(R"("Viewer")"),
       "unknown variant `Viewer`, expected `library` or `viewer`"},
      {"screen object", reasons<Screen>(R"({"viewer":null})"), "ok"},
      {"screen object with value", reasons<Screen>(R"({"viewer":1})"),
       "invalid type: integer `1`, expected unit"},
  };
  testing::expect_reasons(cases);
}

TEST(ViewRecords, ViewMapsAreOrderedByKeyAndFailAsAWhole) {
  SeriesViews views;
  // The keys go in unsorted. Sorted as strings, the empty key comes first and `a` stands before
  // `ab`, its longer neighbour.
  for (const char* key : {"b", "a", "ab", ""}) views[key] = SavedView{};
  auto parsed = json::parse(json::to_json(views));
  ASSERT_TRUE(parsed);
  std::string order;
  // The brackets make the empty key visible, which would otherwise leave no trace in the joined
  // text.
  for (const json::Member& m : parsed->as_object()) order += "<" + m.key + ">";
  EXPECT_EQ(order, "<><a><ab><b>");

  // `s1` is complete and `s2` lacks its members, yet the call returns an error and nothing of
  // `s1`: a map has no partial result.
  auto study_views = json::parse(R"({"s1":)" + navigation_with("[null,null]") + R"(,"s2":{}})");
  ASSERT_TRUE(study_views);
  EXPECT_EQ(read_study_views_value(*study_views).error().reason, "missing field `screen`");
  EXPECT_EQ(read_series_views_value(json::Value(json::Array{})).error().reason,
            "invalid type: sequence, expected a map");
  auto series = read_series_views_value(*json::parse(R"({"k":[)" + kRef + "]}"));
  ASSERT_TRUE(series);
  EXPECT_EQ(series->at("k").target.frame, 4u);
}

TEST(ViewRecords, OptionalReadersTakeNull) {
  // One reader serves two calls in a row. The first must consume the null and no more, so that the
  // second starts at the array.
  const std::string text = " null [" + kRef + "]";
  json::TextReader r(text);
  auto none = read_optional_saved_view_json(r);
  ASSERT_TRUE(none);
  // Two layers are checked: the reading succeeded, and the optional it holds is empty.
  EXPECT_FALSE(*none);
  auto view = read_optional_saved_view_json(r);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)->target.frame, 4u);
  json::TextReader d("null");
  auto display = read_optional_display_json(d);
  ASSERT_TRUE(display);
  EXPECT_FALSE(*display);
  // The plain reader refuses the same null, so the leniency belongs to the optional readers.
  json::TextReader strict("null");
  EXPECT_EQ(read_display_json(strict).error().reason,
            "invalid type: null, expected struct Display");
}

}  // namespace
}  // namespace lumivane::workspace
