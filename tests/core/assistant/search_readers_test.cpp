// The targeted search's readers and tables: the reviewer's answer, the triage's spacing
// and picks, and the images a step may jump to.

#include <gtest/gtest.h>

#include "core/assistant/image_review.h"
#include "core/assistant/search_state.h"
#include "core/assistant/search_triage.h"
#include "protocol/json/json.h"

namespace lumivane::core::assistant {
namespace {

// The parse result is dereferenced unchecked, so the text has to be valid JSON. The cases below
// vary the shape of an answer, not its syntax.
json::Value parse_text(std::string_view text) {
  return *json::parse(text);
}

// Arguments are pasted in as raw JSON: a string brings its own quotes, as in `R"("s")"`, and
// `extra` starts with its own comma. `next` is always written, so the case that lacks it spells
// out its whole answer.
std::string review_with(std::string_view relevance, std::string_view summary,
                        std::string_view findings, std::string_view marks,
                        std::string_view extra = "") {
  return std::string(R"({"relevance":)") + std::string(relevance) + R"(,"summary":)" +
         std::string(summary) + R"(,"findings":)" + std::string(findings) + R"(,"marks":)" +
         std::string(marks) + R"(,"next":"none")" + std::string(extra) + "}";
}

TEST(ImageReviewReader, AcceptsOnlyTheAnswerForm) {
  const std::string finding = R"({"description":"d","location":"l","confidence":"high"})";
  const std::string arrow = R"({"kind":"arrow","label":"x","points":[[0.1,0.2],[0.3,0.4]]})";
  // 699 letters and one character outside the basic plane make 700 code points but 701 UTF-16
  // units. It is refused while 700 plain letters pass, so the limit is not counted in code points.
  const std::string astral = "\"" + std::string(699, 'a') + "\xF0\x9F\x98\x80\"";  // 701 units
  const std::string six = "[" + finding + "," + finding + "," + finding + "," + finding + "," +
                          finding + "," + finding + "]";
  // Relevance may be 0 or 1 themselves but nothing outside, and must be a number, not a string.
  // Missing or additional members are refused, within a finding as well, and `High` does not pass
  // for `high`. Among the marks, a list of three, an arrow with three points, a box with one and a
  // coordinate of 1.2 are each refused.
  const struct {
    std::string answer;
    bool read;
  } cases[] = {
      {review_with("1", R"("s")", "[]", "[]"), true},
      {review_with("0.0", R"("s")", "[" + finding + "]", "[" + arrow + "]"), true},
      {review_with("1.0001", R"("s")", "[]", "[]"), false},
      {review_with("-0.1", R"("s")", "[]", "[]"), false},
      {review_with(R"("1")", R"("s")", "[]", "[]"), false},
      {review_with("0.5", R"("s")", "[]", "[]", R"(,"extra":1)"), false},
      {R"({"relevance":0.5,"summary":"s","findings":[],"marks":[]})", false},
      {review_with("0.5", "\"" + std::string(700, 'a') + "\"", "[]", "[]"), true},
      {review_with("0.5", astral, "[]", "[]"), false},
      {review_with("0.5", R"("s")", R"([{"description":"d","location":"l","confidence":"High"}])",
                   "[]"),
       false},
      {review_with("0.5", R"("s")",
                   R"([{"description":"d","location":"l","confidence":"low","x":1}])", "[]"),
       false},
      {review_with("0.5", R"("s")", six, "[]"), false},
      {review_with("0.5", R"("s")", "[]", "[" + arrow + "," + arrow + "," + arrow + "]"), false},
      {review_with("0.5", R"("s")", "[]",
                   R"([{"kind":"arrow","label":"x","points":[[0.1,0.2],[0.3,0.4],[0.5,0.6]]}])"),
       false},
      {review_with("0.5", R"("s")", "[]", R"([{"kind":"point","label":"x","points":[[1.2,0.2]]}])"),
       false},
      {review_with("0.5", R"("s")", "[]", R"([{"kind":"box","label":"x","points":[[0.2,0.2]]}])"),
       false},
  };
  for (const auto& c : cases) {
    auto read = read_image_review(parse_text(c.answer));
    EXPECT_EQ(read.has_value(), c.read) << c.answer;
    if (!read) {
      // The error is the same text whatever was wrong with the answer.
      EXPECT_EQ(read.error(), kReviewUnreadableText);
    }
  }
  // An accepted mark is kept without `captureId`, its members in the answer's order.
  auto read = read_image_review(parse_text(review_with("0.5", R"("s")", "[]", "[" + arrow + "]")));
  // Has to be an ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(read);
  EXPECT_EQ(json::to_json(read->marks.at(0)), arrow);
}

TEST(TriageTables, SpacingAndPicks) {
  // The expected values fit a twentieth of the total, never below 2: 50 / 20 = 2.5 gives 3, 130 /
  // 20 = 6.5 gives 7, and 10 / 20 = 0.5 is raised to 2.
  const struct {
    double total;
    double spacing;
  } spacings[] = {{100, 5}, {30, 2}, {50, 3}, {40, 2}, {10, 2}, {130, 7}};
  for (const auto& s : spacings) EXPECT_EQ(triage_spacing(s.total), s.spacing) << s.total;

  using Distribution = std::vector<std::pair<std::string, double>>;
  const struct {
    Distribution distribution;
    // The least distance between two picks. With 5, image 42 is dropped for being 2 away from the
    // likelier 40; with 2, image 12 stays beside 10 because a distance equal to the spacing is
    // enough, while 11 is too close.
    double spacing;
    // The most picks allowed; 0 gives none. It is not the only bound: with room for 6, image 30 is
    // still left out after 1, 9 and 20, although it is 10 away from the nearest.
    std::int64_t room;
    std::vector<double> picks;
  } cases[] = {
      {{{"40", 0.6}, {"42", 0.3}, {"70", 0.2}}, 5, 6, {40, 70}},
      {{{"10", 0.5}, {"12", 0.3}, {"11", 0.2}}, 2, 6, {10, 12}},
      // Equal probabilities: the lower image first (the choice order).
      {{{"7", 0.4}, {"20", 0.4}, {"none", 0.2}}, 2, 6, {7, 20}},
      // 0.005 is dropped; `none` never counts.
      {{{"3", 0.005}, {"none", 0.995}}, 2, 6, {}},
      {{{"1", 0.3}, {"9", 0.3}, {"20", 0.2}, {"30", 0.2}}, 2, 6, {1, 9, 20}},
      {{{"1", 0.3}, {"9", 0.3}, {"20", 0.2}, {"30", 0.2}}, 2, 2, {1, 9}},
      {{{"1", 0.3}, {"9", 0.3}}, 2, 0, {}},
  };
  for (const auto& c : cases) {
    // Both steps run as one chain, so a failing row does not tell which of them kept or dropped a
    // label.
    EXPECT_EQ(choose_triage_picks(keep_present_triage_labels(c.distribution), c.spacing, c.room),
              c.picks);
  }
}

// Slices are whole numbers from 1 up: 3.0 counts as whole, while 0, 2.5 and the string "2" are
// refused, as are an entry without `data` and one that is not an object.
TEST(TriageTables, OverviewFramesReadStrictly) {
  const struct {
    std::string frames;
    bool read;
  } cases[] = {
      {R"([{"slice":1,"data":"/9j/"},{"slice":3.0,"data":"/9j/"}])", true},
      {R"([{"slice":0,"data":"/9j/"}])", false},
      {R"([{"slice":2.5,"data":"/9j/"}])", false},
      {R"([{"slice":"2","data":"/9j/"}])", false},
      {R"([{"slice":2}])", false},
      {R"([7])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_overview_frames(parse_text(c.frames).as_array()).has_value(), c.read)
        << c.frames;
  }
  // Out of order on purpose. The choices come out by number, 1, 2, 10 and then `none`, where
  // sorting as text would put 10 before 2. The labels keep the order given, so index 1 is image
  // 10.
  const std::vector<OverviewFrame> frames{{1, "a"}, {10, "b"}, {2, "c"}};
  EXPECT_EQ(json::to_json(json::Value(overview_frame_choices(frames, 40).to_object())),
            R"({"1":"image 1 of 40","2":"image 2 of 40","10":"image 10 of 40",)"
            R"("none":"No image shows anything relevant to the goal."})");
  EXPECT_EQ(label_overview_frames(frames, 40)[1].label, "Image 10 of 40:");
  EXPECT_EQ(label_overview_frames(frames, 40)[1].image_url, "data:image/jpeg;base64,b");
}

// A session on series `s1` at the given image. The image is set here, which is what lets the tests
// dereference `view.image` unchecked; it has no window values, hence the "? / ?" in the position
// further down.
NavigatorState state_at(double slice, double count) {
  ViewerView view;
  view.screen = "viewer";
  view.activeSeriesId = "s1";
  view.image = ViewImage{slice, count, std::nullopt, {}, {}};
  return new_navigator_session("find it", view, {});
}

std::vector<std::string> option_names(const json::Object& options) {
  std::vector<std::string> names;
  for (const json::Member& m : options) names.push_back(m.key);
  return names;
}

TEST(SearchState, StepOptions) {
  NavigatorState one = state_at(1, 1);
  EXPECT_TRUE(list_search_step_options(one, *one.view.image).empty());

  // The current image is not offered. The percentage is taken at the middle of an image: (1 - 0.5)
  // / 3 gives 17% and (3 - 0.5) / 3 gives 83%.
  NavigatorState three = state_at(2, 3);
  EXPECT_EQ(json::to_json(json::Value(list_search_step_options(three, *three.view.image))),
            R"({"1":"image 1 of 3 · 17% through the stack · 1 back",)"
            R"("3":"image 3 of 3 · 83% through the stack · 1 forward"})");

  // The expected list is the two ends, the images 1, 2, 4 and 8 away from 12 on both sides, and
  // every fifth image from 3 to 38. An image reached twice, such as 8 or 13, appears once.
  NavigatorState forty = state_at(12, 40);
  EXPECT_EQ(option_names(list_search_step_options(forty, *forty.view.image)),
            (std::vector<std::string>{"1", "3", "4", "8", "10", "11", "13", "14", "16", "18", "20",
                                      "23", "28", "33", "38", "40"}));

  // The last review's suggestions, within the series, and what was reviewed already.
  forty.reviews.push_back(ImageReview{"s", {}, {}, "look at 30, 31 and 99", "s1", "?", 0.2, 13});
  const json::Object options = list_search_step_options(forty, *forty.view.image);
  // Image 30 was not in the list above; the review's text alone brings it in.
  EXPECT_EQ(options.find("30")->as_string(),
            "image 30 of 40 · 74% through the stack · 18 forward · suggested by the last review");
  EXPECT_EQ(options.find("13")->as_string(),
            "image 13 of 40 · 31% through the stack · 1 forward · already reviewed");
  // Named in the same text, but the series ends at 40.
  EXPECT_EQ(options.find("99"), nullptr);
  // A review of another series must not suggest images here, and without a suggestion 30 is no
  // option.
  forty.reviews.back().seriesId = "s2";
  EXPECT_EQ(list_search_step_options(forty, *forty.view.image).find("30"), nullptr);
}

TEST(SearchState, BudgetsAndRecentActions) {
  NavigatorState state = state_at(5, 40);
  // More steps used than allowed: 2 - 3 is reported as -1, not held at 0.
  state.step_limit = 2;
  state.steps_used = 3;
  for (int i = 0; i < 14; ++i) state.action_log.push_back({"a" + std::to_string(i), "ok"});
  const json::Value search = build_search_state(state, *state.view.image);
  EXPECT_EQ(json::to_json(*search.as_object().find("budget")),
            R"({"actions_left":-1,"reviews_left":6})");
  const json::Array& recent = search.as_object().find("recent_actions")->as_array();
  // Of the actions a0 to a13 the last ten are kept, oldest first, so the list starts at a4. The
  // size is asserted before the list is indexed.
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(json::to_json(recent[0]), R"({"action":"a4","result":"ok"})");
  EXPECT_EQ(json::to_json(*search.as_object().find("position")),
            R"({"series":"s1","image":5,"of":40,"window":"? / ?","current_image_reviewed":false})");
}

}  // namespace
}  // namespace lumivane::core::assistant
