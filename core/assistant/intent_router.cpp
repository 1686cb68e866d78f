#include "core/assistant/intent_router.h"

#include "core/assistant/message_numbers.h"
#include "core/assistant/operation_answers.h"
#include "core/assistant/router_catalogue.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

using text::format_js_number;

struct SeriesEntry {
  const ViewSeries* series;
  const std::string* study_name;
};

json::Value operation_instructions() {
  json::Array rules;
  for (std::string_view rule : catalogue::rules()) rules.emplace_back(std::string(rule));
  json::Object out;
  out.insert_or_assign("task", json::Value(std::string(catalogue::kMainQuestion)));
  out.insert_or_assign("rules", json::Value(std::move(rules)));
  return json::Value(std::move(out));
}

ChoiceList structures(bool ct, bool with_volume) {
  ChoiceList list;
  if (ct) {
    for (const TableChoice& c : catalogue::organs())
      list.add(std::string(c.name), std::string(c.description));
  }
  for (const TableChoice& c : catalogue::spine_regions())
    list.add(std::string(c.name), std::string(c.description));
  if (with_volume)
    list.add(std::string(catalogue::kVolumeChoice.name),
             std::string(catalogue::kVolumeChoice.description));
  return list;
}

// The operation with the fixed arguments of the action table, or none.
std::optional<std::pair<std::string, json::Value>> fixed_action(std::string_view op,
                                                                const std::string& message) {
  auto object = [](std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object out;
    for (const auto& [key, value] : members) out.insert_or_assign(key, value);
    return json::Value(std::move(out));
  };
  auto step = [&](const char* direction) {
    return std::pair{
        std::string("step_viewer_slice"),
        object({{"direction", json::Value(direction)}, {"count", json::Value(std::uint64_t{1})}})};
  };
  if (op == "next_image") return step("next");
  if (op == "previous_image") return step("previous");
  if (op == "first_image") return step("first");
  if (op == "last_image") return step("last");
  if (op == "play_cine")
    return std::pair{std::string("set_viewer_playback"), object({{"action", json::Value("play")}})};
  if (op == "pause_cine")
    return std::pair{std::string("set_viewer_playback"),
                     object({{"action", json::Value("pause")}})};
  if (op == "undo")
    return std::pair{std::string("undo_viewer_annotations"),
                     object({{"direction", json::Value("undo")}})};
  if (op == "redo")
    return std::pair{std::string("undo_viewer_annotations"),
                     object({{"direction", json::Value("redo")}})};
  if (op == "show_library")
    return std::pair{std::string("show_viewer_library"), json::Value(json::Object{})};
  if (op == "bone_density")
    return std::pair{
        std::string("segment_anatomy"),
        object({{"structures", json::Value(json::Array{json::Value("vertebrae_L1")})}})};
  if (op == "muscle_density")
    return std::pair{
        std::string("segment_anatomy"),
        object({{"structures", json::Value(json::Array{json::Value("back_muscles")})}})};
  if (op == "screen_abdomen")
    return std::pair{std::string("screen_abdomen"), object({{"organ", json::Value()}})};
  // The template is matched against the report template index where it is resolved,
  // never joined into a path.
  if (op == "open_report")
    return std::pair{std::string("open_report"), object({{"template", json::Value(message)}})};
  if (op == "generate_report")
    return std::pair{std::string("generate_report"), json::Value(json::Object{})};
  return std::nullopt;
}

}  // namespace

RouterRequest build_router_request(const std::string& message,
                                   const std::vector<std::string>& recent_conversation,
                                   const ViewerView& view) {
  const std::vector<double> numbers = find_message_numbers(message);
  std::optional<ViewImage> image;
  if (view.screen == "viewer") image = view.image;
  std::vector<SeriesEntry> all_series;
  for (const ViewStudy& study : view.studies)
    for (const ViewSeries& s : study.series) all_series.push_back({&s, &study.name});
  const std::optional<std::string> modality = active_series_modality(view);
  const bool ct = modality == "CT";
  const bool mr = modality == "MR";

  ChoiceList operations;
  std::vector<ai::DecisionQuestion> targets;
  auto offer = [&](std::string_view name, std::string_view description = {}) {
    operations.add(
        std::string(name),
        std::string(description.empty() ? catalogue::operation_description(name) : description));
  };

  if (image) {
    const double slice = image->slice;
    const double count = image->count;
    if (slice < count) offer("next_image");
    if (slice > 1) offer("previous_image");
    if (count > 1) {
      offer("first_image");
      offer("last_image");
      ChoiceList go;
      ChoiceList by;
      for (double n : numbers) {
        if (n <= count && n != slice)
          go.add(format_js_number(n),
                 "image " + format_js_number(n) + " of " + format_js_number(count));
        if (n < count) by.add(format_js_number(n), format_js_number(n) + " images");
      }
      if (!go.empty()) offer("go_to_image");
      add_target_question(targets, "go_to_image_target", "go_to_image", go);
      if (!by.empty()) {
        offer("forward_by");
        add_target_question(targets, "forward_by_target", "forward_by", by);
        offer("back_by");
        add_target_question(targets, "back_by_target", "back_by", by);
      }
      offer("play_cine");
      offer("pause_cine");
    }
    offer("apply_preset");
    ChoiceList presets;
    for (std::string_view name : list_display_presets(ct))
      presets.add(std::string(name), std::string(*find_label(catalogue::display_presets(), name)));
    add_target_question(targets, "apply_preset_target", "apply_preset", presets);
    if (numbers.size() >= 2) offer("set_window");
    offer("select_tool");
    add_target_question(targets, "select_tool_target", "select_tool",
                        choices_from_table(catalogue::mouse_tools()));
    offer("adjust_view");
    add_target_question(targets, "adjust_view_target", "adjust_view",
                        choices_from_table(catalogue::view_adjustments()));
    offer("undo");
    offer("redo");
    offer("set_panels");
    add_target_question(targets, "set_panels_target", "set_panels",
                        choices_from_table(catalogue::panels()));
    offer("set_layout");
    add_target_question(targets, "set_layout_target", "set_layout",
                        choices_from_table(catalogue::layouts()));
    offer("show_library");
    if (ct || mr) {
      offer("show_anatomy", ct ? std::string_view() : catalogue::kShowAnatomyMrDescription);
      add_target_question(targets, "show_anatomy_target", "show_anatomy", structures(ct, false));
      offer("show_3d");
      add_target_question(targets, "show_3d_target", "show_3d", structures(ct, true));
    }
    if (ct) {
      offer("bone_density");
      offer("muscle_density");
      offer("screen_abdomen");
    }
    offer("describe_image");
    offer("explore_scan");
    offer("review_whole_scan");
  }
  offer("open_report");
  if (view.report && view.report->open && view.report->observations != 0) offer("generate_report");
  if (all_series.size() > 1) {
    offer("select_series");
    ChoiceList series;
    for (const SeriesEntry& e : all_series) {
      if (view.activeSeriesId && e.series->id == *view.activeSeriesId) continue;
      series.add(e.series->id, e.series->modality + ", " + format_js_number(e.series->images) +
                                   " images, from " + *e.study_name);
    }
    add_target_question(targets, "select_series_target", "select_series", series);
  }
  if (image ? view.studies.size() > 1 : !view.studies.empty()) {
    offer("open_study");
    ChoiceList studies;
    for (const ViewStudy& study : view.studies) {
      std::string parts;
      for (std::size_t i = 0; i < study.series.size(); ++i)
        parts += (i == 0 ? "" : ", ") + study.series[i].modality + " " +
                 format_js_number(study.series[i].images) + " images";
      studies.add(study.id, study.name + ": " + parts);
    }
    add_target_question(targets, "open_study_target", "open_study", studies);
  }
  offer("open_example");
  add_target_question(targets, "open_example_target", "open_example",
                      choices_from_table(catalogue::example_studies()));
  offer("general");

  RouterRequest request;
  request.operations = operations.names();
  request.questions.push_back(choice_question("operation", operation_instructions(), operations));
  request.questions.push_back(
      predicate_question("compound", std::string(catalogue::kCompoundText)));
  for (ai::DecisionQuestion& q : targets) request.questions.push_back(std::move(q));

  json::Object context;
  context.insert_or_assign("message", json::Value(message));
  context.insert_or_assign("view", navigator_view_json(view));
  json::Array numbers_json;
  for (double n : numbers) numbers_json.push_back(json::js_number_value(n));
  context.insert_or_assign("numbers_in_message", json::Value(std::move(numbers_json)));
  if (!recent_conversation.empty()) {
    json::Array lines;
    for (const std::string& line : recent_conversation) lines.emplace_back(line);
    context.insert_or_assign("recent_conversation", json::Value(std::move(lines)));
  }
  request.context = json::Value(std::move(context));
  return request;
}

std::expected<NavigatorRoute, std::string> read_router_answers(const RouterRequest& request,
                                                               const std::string& message,
                                                               const ai::Decision& decision) {
  auto operation = parse_decision_answer(decision.answers, "operation", request.operations);
  if (!operation) return std::unexpected(std::move(operation.error()));
  const RouteDecision d{operation->confidence, decision.elapsed_ms};
  const std::string& op = operation->choice;
  if (operation->confidence < 0.45) return route_to_general(d, "low confidence");
  const std::optional<double> compound = read_predicate_probability(decision.answers, "compound");
  if (compound && *compound > 0.5 && op != "general" && op != "explore_scan" &&
      op != "describe_image" && op != "review_whole_scan")
    return route_to_general(d, "compound request");

  if (op == "set_window") {
    // Signed numbers: "window 1500 -600" must not set the centre to 600.
    std::optional<std::pair<double, double>> window = find_window_numbers(message);
    if (!window) return route_to_general(d, "unclear target for set_window");
    json::Object arguments;
    arguments.insert_or_assign("width", json::js_number_value(window->first));
    arguments.insert_or_assign("center", json::js_number_value(window->second));
    return route_to_operation(d, "set_viewer_window", json::Value(std::move(arguments)));
  }
  if (auto action = fixed_action(op, message))
    return route_to_operation(d, action->first, action->second);
  if (op == "describe_image") return route_to_action(d, NavigatorRoute::Describe{});
  if (op == "explore_scan") return route_to_action(d, NavigatorRoute::Explore{message});
  if (op == "review_whole_scan" || op == "general") return route_to_general(d, op);
  const std::string question = op + "_target";
  if (TargetContinuation next = target_continuation(question)) {
    std::span<const ai::DecisionQuestion> targets(request.questions);
    return route_with_target(targets.subspan(2), decision.answers, op, question, next, d);
  }
  return route_to_general(d, op);
}

core::runtime::Task<std::expected<NavigatorRoute, AiError>> route_navigator_intent(
    const ai::Decider& decider, std::string message, std::vector<std::string> recent_conversation,
    ViewerView view, core::runtime::StopFlag stop) {
  RouterRequest request = build_router_request(message, recent_conversation, view);
  auto deciding = decider.decide(request.context, request.questions, {}, std::move(stop));
  auto decided = co_await deciding;
  if (!decided) co_return std::unexpected(std::move(decided.error()));
  auto route = read_router_answers(request, message, *decided);
  if (!route)
    co_return std::unexpected(AiError{core::FailureKind::invalid_data, std::move(route.error())});
  co_return std::move(*route);
}

}  // namespace lumivane::core::assistant
