#include <gtest/gtest.h>

#include "core/assistant/intent_router.h"
#include "core/assistant/operation_answers.h"
#include "protocol/json/json.h"

namespace lumivane::core::assistant {
namespace {

json::Value parse(std::string_view text) {
  return *json::parse(text);
}

constexpr std::string_view kView = R"({"screen":"viewer","activeSeriesId":"s1",
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40},
  {"id":"s2","modality":"CT","images":20}]}],
  "image":{"slice":5,"count":40,"windowWidth":1500,"windowCenter":-600}})";

TEST(OperationAnswers, FixedSentences) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* result;  // null: none
    const char* answer;
  };
  const Case cases[] = {
      {"step_viewer_slice", "{}", kView.data(), "Image 5 of 40."},
      {"step_viewer_slice", "{}", "{}", "Done."},
      {"apply_viewer_preset", R"({"preset":"lung"})", kView.data(), "Lung window (1500 / -600)."},
      {"apply_viewer_preset", R"({"preset":"lung"})", nullptr, "Lung window."},
      {"transform_viewer", R"({"action":"zoomIn"})", nullptr, "Zoom in one step."},
      {"transform_viewer", "{}", nullptr, "Undefined."},
      {"set_viewer_tool", R"({"tool":"Pan"})", nullptr, "pan tool selected."},
      {"set_viewer_layout", R"({"layout":"compare","activeViewport":2})", nullptr,
       "Compare layout, viewport 2 active."},
      {"undo_viewer_annotations", R"({"direction":"undo"})", nullptr, "Undone."},
      {"select_viewer_series", "{}", kView.data(), "Showing s1: CT, 40 images."},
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
    if (c.result) result = parse(c.result);
    EXPECT_EQ(describe_navigator_tool_result(op, result, std::nullopt), c.answer) << c.tool;
  }
  EXPECT_EQ(describe_navigator_tool_result({"nav_1", "step_viewer_slice", parse("{}")},
                                           parse(kView), std::string("Bad.")),
            "I couldn't do that: Bad.");
}

ai::Decision decision_of(std::string_view answers) {
  ai::Decision d;
  d.answers = parse(answers).as_object();
  d.elapsed_ms = 12;
  return d;
}

TEST(IntentRouter, OffersWhatTheViewAllows) {
  const ViewerView view = *summarize_viewer_view(parse(kView));
  RouterRequest request = build_router_request("go to image 12 or 5 or 300", {}, view);
  EXPECT_EQ(json::to_json(request.context).find("recent_conversation"), std::string::npos);
  ASSERT_GE(request.questions.size(), 3u);
  EXPECT_EQ(request.questions[0].name, "operation");
  EXPECT_EQ(request.questions[1].name, "compound");
  EXPECT_EQ(request.questions[2].name, "go_to_image_target");
  EXPECT_EQ(json::to_json(json::Value(request.questions[2].choices)), R"({"12":"image 12 of 40"})");
  EXPECT_NE(std::find(request.operations.begin(), request.operations.end(), "set_window"),
            request.operations.end());
  EXPECT_EQ(request.operations.back(), "general");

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
  auto op = [](const char* choice, double confidence) {
    return std::string(R"("operation":{"choice":")") + choice + R"(","confidence":)" +
           std::to_string(confidence) + R"(,"probabilities":{")" + choice + R"(":1}})";
  };
  auto route =
      read_router_answers(request, message, decision_of("{" + op("set_window", 0.9) + "}"));
  ASSERT_TRUE(route);
  const auto& action = std::get<NavigatorRoute::Action>(route->kind);
  EXPECT_EQ(json::to_json(action.operation.arguments), R"({"width":1500,"center":-600})");
  EXPECT_EQ(route->latencyMs, 12u);

  auto low =
      read_router_answers(request, message, decision_of("{" + op("set_window", 0.4499) + "}"));
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(low->kind).reason, "low confidence");
  auto edge = read_router_answers(request, message, decision_of("{" + op("undo", 0.45) + "}"));
  EXPECT_TRUE(std::holds_alternative<NavigatorRoute::Action>(edge->kind));
  auto compound = read_router_answers(
      request, message, decision_of("{" + op("undo", 0.9) + R"(,"compound":{"noul":0.9}})"));
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(compound->kind).reason, "compound request");
  auto describe = read_router_answers(
      request, message,
      decision_of("{" + op("describe_image", 0.9) + R"(,"compound":{"noul":0.9}})"));
  EXPECT_TRUE(std::holds_alternative<NavigatorRoute::Describe>(describe->kind));
  auto bad =
      read_router_answers(request, message, decision_of(R"({"operation":{"choice":"fly"}})"));
  EXPECT_EQ(bad.error(), "The navigator gave no usable answer for operation.");
}

}  // namespace
}  // namespace lumivane::core::assistant
