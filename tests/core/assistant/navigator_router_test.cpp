/*
 * Checks how a user's message becomes a navigator route and how the outcome of an operation is put
 * into words. A view in JSON is summarized, build_router_request turns the summary and the message
 * into questions, and read_router_answers takes that request, the same message and a decision and
 * gives a route or an error. The decisions are made by hand from JSON text, so each test sets the
 * exact confidence or choice it needs. Whole request bodies are compared with golden files, and
 * the catalogue's rules are pinned by opening, length and key phrases. The tests share only
 * constant view texts and small helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/ai/decisions/forms.h"
#include "core/assistant/intent_router.h"
#include "core/assistant/operation_answers.h"
#include "core/assistant/router_catalogue.h"
#include "protocol/json/json.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON; use this for
// literals written in the test, not for input that may fail.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}

// Slice 5 of 40 in s1, the first of two series, is the source of many expected values below:
// "Image 5 of 40.", "series 1 of the Chest" and the range in which a requested image number
// counts.
constexpr std::string_view kView = R"({"screen":"viewer","activeSeriesId":"s1",
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40},
  {"id":"s2","modality":"CT","images":20}]}],
  "image":{"slice":5,"count":40,"windowWidth":1500,"windowCenter":-600}})";

// The same study with no image shown, and with an active series it does not hold.
constexpr std::string_view kNoImage = R"({"screen":"viewer","activeSeriesId":"s1",
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40}]}],
  "image":null})";
constexpr std::string_view kLostSeries = R"({"screen":"viewer","activeSeriesId":"s9",
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40}]}],
  "image":null})";
// A window the viewer left out (width) or sent as null (centre).
constexpr std::string_view kNoWindow = R"({"screen":"viewer","activeSeriesId":"s1",
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40}]}],
  "image":{"slice":5,"count":40,"windowCenter":null}})";

TEST(OperationAnswers, FixedSentences) {
  struct Case {
    const char* tool;
    const char* arguments;
    // Becomes an empty optional, which is a different case from "{}": a step with the result "{}"
    // reads "Done.", while a preset with no result still names its window from the arguments.
    const char* result;  // null: none
    const char* answer;
  };
  // The rows pair each sentence with its fallbacks. With an image the opened study reads "Opened
  // Chest. Image 5 of 40."; with a null image the second part is "Done."; with active series s9,
  // which no study holds, even the name goes and "Opened." is left. A missing number is written
  // "undefined" and a null one "null". An observation on image 0 gets no number, and of six
  // candidate templates only the first four are named.
  const Case cases[] = {
      {"step_viewer_slice", "{}", kView.data(), "Image 5 of 40."},
      {"step_viewer_slice", "{}", "{}", "Done."},
      {"apply_viewer_preset", R"({"preset":"lung"})", kView.data(), "Lung window (1500 / -600)."},
      {"apply_viewer_preset", R"({"preset":"lung"})", nullptr, "Lung window."},
      {"apply_viewer_preset", R"({"preset":"lung"})", kNoWindow.data(),
       "Lung window (undefined / null)."},
      {"apply_viewer_preset", R"({"preset":"embedded"})", kView.data(),
       "DICOM default window (1500 / -600)."},
      {"open_library_study", R"({"studyId":"st1"})", kView.data(), "Opened Chest. Image 5 of 40."},
      {"open_example_study", R"({"id":"ct"})", kNoImage.data(), "Opened Chest. Done."},
      {"open_library_study", R"({"studyId":"st1"})", kLostSeries.data(), "Opened."},
      {"open_example_study", R"({"id":"ct"})", nullptr, "Opened."},
      {"set_viewer_window", R"({"width":400,"center":-40})", nullptr, "Window 400 / -40."},
      {"set_viewer_window", R"({"width":1500})", nullptr, "Window 1500 / undefined."},
      {"navigate_viewer_phase", R"({"phase":3})", nullptr, "Phase 3."},
      {"set_viewer_playback", R"({"action":"play"})", nullptr, "Playing."},
      {"set_viewer_playback", R"({"action":"pause"})", nullptr, "Paused."},
      {"set_viewer_layout", R"({"layout":"single","activeViewport":1})", nullptr, "Single view."},
      {"transform_viewer", R"({"action":"zoomIn"})", nullptr, "Zoom in one step."},
      {"transform_viewer", "{}", nullptr, "Undefined."},
      {"set_viewer_tool", R"({"tool":"Pan"})", nullptr, "pan tool selected."},
      {"set_viewer_layout", R"({"layout":"compare","activeViewport":2})", nullptr,
       "Compare layout, viewport 2 active."},
      {"undo_viewer_annotations", R"({"direction":"undo"})", nullptr, "Undone."},
      {"select_viewer_series", "{}", kView.data(), "Showing series 1 of the Chest: CT, 40 images."},
      {"add_report_observation", "{}", R"({"image":0})", "Added to the observations."},
      {"add_report_observation", "{}", R"({"image":7})", "Added to the observations (7)."},
      {"open_report", "{}", R"({"template":"","candidates":["a","b","c","d","e","f"]})",
       "Report open. Which template: a; b; c; d?"},
      {"open_report", "{}", nullptr,
       "Report open. Choose a template and dictate your observations."},
  };
  for (const Case& c : cases) {
    NavigatorOperation op{"nav_1", c.tool, parse(c.arguments)};
    std::optional<json::Value> result;
    // The check must come before parse: its parameter is a string_view, which may not be built
    // from a null pointer.
    if (c.result) result = parse(c.result);
    // The last argument is the error, absent for the whole table. The tool name is added to a
    // failure because the loop gives each row the same source line.
    EXPECT_EQ(describe_navigator_tool_result(op, result, std::nullopt), c.answer) << c.tool;
  }
  // An error wins over a result: kView alone would give "Image 5 of 40.", but with both present
  // only the failure is told.
  EXPECT_EQ(describe_navigator_tool_result({"nav_1", "step_viewer_slice", parse("{}")},
                                           parse(kView), std::string("Bad.")),
            "I couldn't do that: Bad.");
}

// Takes the answers as one JSON object keyed by question name. The fixed 12 ms is there to be
// found again as the route's latencyMs.
ai::Decision decision_of(std::string_view answers) {
  ai::Decision d;
  d.answers = parse(answers).as_object();
  d.elapsed_ms = 12;
  return d;
}

TEST(IntentRouter, OffersWhatTheViewAllows) {
  const ViewerView view = *summarize_viewer_view(parse(kView));
  // Of the three numbers only 12 becomes a choice: 5 is the slice already shown and 300 lies past
  // the 40 images.
  RouterRequest request = build_router_request("go to image 12 or 5 or 300", {}, view);
  // With no earlier exchanges the key is left out of the context altogether, not sent as an empty
  // list.
  EXPECT_EQ(json::to_json(request.context).find("recent_conversation"), std::string::npos);
  // Stops the test here if questions are missing, since the next lines index the first three.
  ASSERT_GE(request.questions.size(), 3u);
  EXPECT_EQ(request.questions[0].name, "operation");
  EXPECT_EQ(request.questions[1].name, "compound");
  EXPECT_EQ(request.questions[2].name, "go_to_image_target");
  EXPECT_EQ(json::to_json(json::Value(request.questions[2].choices)), R"({"12":"image 12 of 40"})");
  // Only the presence of set_window is checked, so operations may be reordered freely, except that
  // "general" has to stay last.
  EXPECT_NE(std::find(request.operations.begin(), request.operations.end(), "set_window"),
            request.operations.end());
  EXPECT_EQ(request.operations.back(), "general");

  // Only the screen differs from the view above; the image and active series are still there. The
  // shorter list therefore shows that the screen itself withholds the viewer operations. The
  // comparison covers the order too.
  ViewerView library = view;
  library.screen = "library";
  RouterRequest few = build_router_request("hello", {"user: hi"}, library);
  EXPECT_EQ(few.operations, (std::vector<std::string>{"open_report", "select_series", "open_study",
                                                      "open_example", "general"}));
}

TEST(IntentRouter, ReadsTheRoute) {
  const ViewerView view = *summarize_viewer_view(parse(kView));
  const std::string message = "window 1500 -600";
  RouterRequest request = build_router_request(message, {}, view);
  // Gives one member without the outer braces, so that a compound answer can be appended before
  // they are closed. The chosen operation has probability 1, which leaves the confidence as the
  // value under test. std::to_string writes six decimals, so 0.4499 becomes 0.449900; a finer
  // difference would be rounded away.
  auto op = [](const char* choice, double confidence) {
    return std::string(R"("operation":{"choice":")") + choice + R"(","confidence":)" +
           std::to_string(confidence) + R"(,"probabilities":{")" + choice + R"(":1}})";
  };
  // The answer names just the operation, so the width and centre in the arguments do not come from
  // the decision.
  auto route =
      read_router_answers(request, message, decision_of("{" + op("set_window", 0.9) + "}"));
  ASSERT_TRUE(route);
  const auto& action = std::get<NavigatorRoute::Action>(route->kind);
  EXPECT_EQ(json::to_json(action.operation.arguments), R"({"width":1500,"center":-600})");
  EXPECT_EQ(route->latencyMs, 12u);

  // Together with the next case this fixes the limit: 0.4499 is too low, while exactly 0.45 is
  // still acted on.
  auto low =
      read_router_answers(request, message, decision_of("{" + op("set_window", 0.4499) + "}"));
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(low->kind).reason, "low confidence");
  auto edge = read_router_answers(request, message, decision_of("{" + op("undo", 0.45) + "}"));
  EXPECT_TRUE(std::holds_alternative<NavigatorRoute::Action>(edge->kind));
  // A probable compound request overrides an operation chosen with high confidence and goes to the
  // general route.
  auto compound = read_router_answers(
      request, message, decision_of("{" + op("undo", 0.9) + R"(,"compound":{"noul":0.9}})"));
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(compound->kind).reason, "compound request");
  // Describing the image is exempt: the same compound probability of 0.9 that diverted "undo"
  // leaves this route as it is.
  auto describe = read_router_answers(
      request, message,
      decision_of("{" + op("describe_image", 0.9) + R"(,"compound":{"noul":0.9}})"));
  EXPECT_TRUE(std::holds_alternative<NavigatorRoute::Describe>(describe->kind));
  // "fly" is not an operation on offer, and the answer has neither confidence nor probabilities.
  // It gives an error instead of falling back to the general route, as low confidence does.
  auto bad =
      read_router_answers(request, message, decision_of(R"({"operation":{"choice":"fly"}})"));
  EXPECT_EQ(bad.error(), "The navigator gave no usable answer for operation.");
}

// Answers out of range, as a question-map service gives them, are refused, not read as
// their bound: a confidence above 1 is no usable answer, a compound probability above 1
// no compound answer.
TEST(IntentRouter, RefusesAnswersOutOfRange) {
  const ViewerView view = *summarize_viewer_view(parse(kView));
  const std::string message = "next image";
  RouterRequest request = build_router_request(message, {}, view);
  // The route's failure, or "(routed)" with the reason of a general route.
  auto route_of = [&](const std::string& operation, const std::string& compound) {
    auto read = ai::parse_olvo_answer_map(
        parse(R"({"model":"pravix","answers":{"operation":{"type":"choice","choice":"undo",)" +
              operation + R"(},"compound":{"type":"noul","noul":)" + compound + "}}}"));
    // The reader has to accept even the out-of-range replies; the refusal appears as the router's
    // error. An ASSERT cannot be used here, because it returns void and this lambda returns a
    // string.
    EXPECT_TRUE(read);
    ai::Decision decision;
    decision.answers = std::move(read->answers);
    auto route = read_router_answers(request, message, decision);
    if (!route) return route.error();
    const auto* general = std::get_if<NavigatorRoute::Veltra>(&route->kind);
    // Every route but the general one is reported as "undo", the single choice the reply ever
    // carries.
    return "(routed) " + (general != nullptr ? general->reason : std::string("undo"));
  };
  const std::string usable = R"("probabilities":{"undo":1},"confidence":0.9)";
  EXPECT_EQ(route_of(usable, "0.1"), "(routed) undo");
  EXPECT_EQ(route_of(usable, "0.9"), "(routed) compound request");
  // Cut down to 1, this confidence would pass the 0.45 limit and route "undo"; the error shows
  // that it is not.
  EXPECT_EQ(route_of(R"("probabilities":{"undo":1},"confidence":1.2)", "0.1"),
            "The navigator gave no usable answer for operation.");
  EXPECT_EQ(route_of(R"("probabilities":{"undo":1.5},"confidence":0.9)", "0.1"),
            "The navigator gave no usable answer for operation.");
  // Read as 1, this would be a compound request like the 0.9 above. The answer is dropped instead,
  // and the operation still routes.
  EXPECT_EQ(route_of(usable, "1.5"), "(routed) undo");
}

// Whole requests, as the question-map dialect sends them: the context, the operation
// question with its task, rules and offered operations, the compound question and the
// target questions, each in its place. The goldens are written by hand from the router's
// vocabulary, not from this code's output.
struct GoldenRequest {
  // Found under LUMIVANE_ROUTER_REQUESTS; the part before the first underscore also names the
  // test.
  const char* file;
  std::string_view message;
  std::vector<std::string> recent_conversation;
  std::string_view view;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenRequest. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const GoldenRequest& c, std::ostream* out) {
  *out << c.file;
}

class RouterRequestBody : public ::testing::TestWithParam<GoldenRequest> {};

TEST_P(RouterRequestBody, IsTheGolden) {
  const GoldenRequest& c = GetParam();
  const std::optional<ViewerView> view = summarize_viewer_view(testing::parsed(c.view));
  ASSERT_TRUE(view);
  const RouterRequest request =
      build_router_request(std::string(c.message), c.recent_conversation, *view);
  const json::Value golden =
      testing::parsed(testing::read_text(std::filesystem::path(LUMIVANE_ROUTER_REQUESTS) / c.file));
  const json::Value body =
      ai::build_olvo_question_map_request("olvo-1", request.context, request.questions);
  // Compact texts, so that every key order counts.
  EXPECT_EQ(json::to_json(body), json::to_json(golden));

  // The question-list dialect sends the same instructions as their compact JSON text.
  const json::Value list =
      *ai::build_olvo_request("olvo-1", request.context, request.questions, {});
  // Refers into list, which therefore has to be a named value that lives to the end of the test.
  const json::Array& questions = list.as_object().find("questions")->as_array();
  const json::Value& operation =
      *golden.as_object().find("questions")->as_object().find("operation");
  // In the golden the instructions are a JSON value; here they are a string holding that value's
  // compact text, so a changed key order fails this check as well.
  EXPECT_EQ(questions.at(0).as_object().find("instructions")->as_string(),
            json::to_json(*operation.as_object().find("instructions")));
  // A list has no keys to carry the names, so each is looked up inside its entry, and position
  // matters: operation first, compound second.
  EXPECT_EQ(*questions.at(0).as_object().find("name"), json::Value("operation"));
  EXPECT_EQ(*questions.at(1).as_object().find("type"), json::Value("predicate"));
}

INSTANTIATE_TEST_SUITE_P(
    Views, RouterRequestBody,
    ::testing::Values(
        // Image 5 of 20 of a lone CT series; 30 is past the last image.
        GoldenRequest{"ct_request.json",
                      "go to image 12 or 30",
                      {"user: lung window", "assistant: Lung window (1500 / -600)."},
                      R"({"screen":"viewer","studies":[{"id":"st-1","name":"CT chest 2025",
                          "series":[{"id":"ct-1","modality":"CT","images":20}]}],
                          "activeSeriesId":"ct-1","image":{"slice":5,"count":20,
                          "windowWidth":1500,"windowCenter":-600}})"},
        // Image 1 of 1 of an MR series, an open report with observations, a second series;
        // "3D" names the number 3.
        GoldenRequest{"mr_request.json",
                      "show the spine in 3D",
                      {},
                      R"({"screen":"viewer","studies":[{"id":"st-2","name":"Lumbar spine MRI",
                          "series":[{"id":"mr-t1","modality":"MR","images":1},
                          {"id":"mr-t2","modality":"MR","images":15}]}],"activeSeriesId":"mr-t1",
                          "activeViewport":1,"layout":"single","tool":"WindowLevel",
                          "image":{"slice":1,"count":1,"windowWidth":400,"windowCenter":null},
                          "report":{"template":null,"generated":false,"open":true,
                          "observations":2}})"},
        // The library screen: no image and no active series; the study whose id is an array
        // index is offered first.
        GoldenRequest{"library_request.json",
                      "open the 2024 study",
                      {},
                      R"({"screen":"library","studies":[{"id":"st-a","name":"CT chest 2024",
                          "series":[{"id":"s-a1","modality":"CT","images":120},
                          {"id":"s-a2","modality":"CT","images":1}]},{"id":"2025",
                          "name":"CT chest 2025","series":[{"id":"s-b1","modality":"CT",
                          "images":64}]}],"activeSeriesId":null,"image":null,
                          "report":{"template":"CT chest","generated":false,"open":true,
                          "observations":1}})"}),
    [](const auto& p) {
      // "ct_request.json" gives "ct". Test names must be unique and may not contain a dot, so a
      // new golden file needs an underscore and a prefix of its own; with no underscore the whole
      // file name would be used.
      const std::string file = p.param.file;
      return file.substr(0, file.find('_'));
    });

// The rules that are not fixed word for word: each opens as given, keeps its example
// phrases and has its length; all thirteen come to 2,542 characters.
TEST(RouterCatalogue, RulesGivenByContent) {
  struct Rule {
    // Counted from 1, so index 13 reads all[12].
    std::size_t index;
    std::string_view opening;
    std::size_t length;
    std::vector<std::string_view> phrases;
  };
  const Rule rules[] = {
      {2, "Viewer operations are for direct commands", 184, {}},
      {4, "show_anatomy: ", 369, {"\"show me the pancreas\"", "\"where is the aorta?\""}},
      {5,
       "show_3d: ",
       207,
       {"\"show the spine in 3D\"", "\"3D model of the vertebrae\"", "\"open the 3D view\""}},
      {8,
       "screen_abdomen: ",
       390,
       {"\"what is abnormal in this abdomen?\"", "\"screen this CT\"", "\"any findings?\"",
        "\"run ORVEX\""}},
      {9, "explore_scan: ", 214, {"(find, look for, check the liver, any nodules, where is"}},
      {11, "open_report: ", 198, {}},
      {13,
       "recent_conversation holds the last exchanges.",
       226,
       {"\"one more\"", "\"again\"", "\"keep going\"", "\"further\"", "\"the other way\""}},
  };
  const auto all = catalogue::rules();
  // Guards the indexing below, which goes up to the thirteenth rule.
  ASSERT_EQ(all.size(), 13u);
  // The seven rules listed above come to 1,788 characters, so the total also holds the other six
  // to 754 between them. An edit to any rule's length has to be carried into this number. size()
  // counts bytes, so a non-ASCII character would count more than once.
  std::size_t total = 0;
  for (std::string_view rule : all) total += rule.size();
  EXPECT_EQ(total, 2542u);
  for (const Rule& r : rules) {
    const std::string_view rule = all[r.index - 1];
    EXPECT_TRUE(rule.starts_with(r.opening)) << r.index;
    EXPECT_EQ(rule.size(), r.length) << r.index;
    // Phrases may stand anywhere in the rule and in any order, but their quotation marks are part
    // of the match.
    for (std::string_view phrase : r.phrases)
      EXPECT_NE(rule.find(phrase), std::string_view::npos) << r.index << ": " << phrase;
  }
}

}  // namespace
}  // namespace lumivane::core::assistant
