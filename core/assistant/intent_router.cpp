/*
 * Decides what a message asks for by offering a decision service a closed list of operations that
 * fit the current view, then turns its choice into a tool call, a describe or explore action, or
 * the general route. The first half collects the operations and a target question for those that
 * need one. The second half reads the answers against that same request, so a choice is judged by
 * what was offered. Both halves rely on the order of the questions: the operation, the compound
 * question, then the targets. The coroutine at the end joins them around the wait for the service.
 */
#include "core/assistant/intent_router.h"

#include <span>

#include "core/assistant/message_numbers.h"
#include "core/assistant/operation_answers.h"
#include "core/assistant/router_catalogue.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

using text::format_js_number;

// Both pointers lead into the view that offer_series was given, so an entry must not outlive that
// call.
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

// The spine regions are offered for CT and MR alike, the organs for CT alone. The volume choice is
// added for show_3d and left out for show_anatomy.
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
  // All four directions carry a count of 1, "first" and "last" included.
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
  // The two densities have no tool of their own in this table: each becomes a segmentation of one
  // named structure.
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
  // No fixed action: read_router_answers goes on to the operations that need a target or have a
  // route of their own.
  return std::nullopt;
}

// The operations offered so far, and the target questions of those that take one, in
// the order they were offered.
struct Offers {
  ChoiceList operations;
  std::vector<ai::DecisionQuestion> targets;

  // An empty description means the catalogue's own text for the operation. A text is passed where
  // the view calls for different wording, as with show_anatomy on an MR.
  void offer(std::string_view name, std::string_view description = {}) {
    operations.add(
        std::string(name),
        std::string(description.empty() ? catalogue::operation_description(name) : description));
  }
  // The question must be named after its operation with "_target" added, because
  // read_router_answers rebuilds the name from the chosen operation: "forward_by" is looked up as
  // "forward_by_target".
  void target(std::string_view question, std::string_view operation, const ChoiceList& choices) {
    add_target_question(targets, std::string(question), std::string(operation), choices);
  }
  // An operation whose target is one of the choices of a fixed table.
  void offer_from_table(std::string_view name, std::span<const TableChoice> table) {
    offer(name);
    target(std::string(name) + "_target", name, choices_from_table(table));
  }
};

// Moving through the images of the series: by one, to either end, to an image or by a
// count the message names, and cine.
void offer_image_steps(Offers& offers, const ViewImage& image, const std::vector<double>& numbers) {
  const double slice = image.slice;
  const double count = image.count;
  // Images count from 1 to count, so on image 1 of 40 there is no previous image to offer, and on
  // image 40 no next one.
  if (slice < count) offers.offer("next_image");
  if (slice > 1) offers.offer("previous_image");
  // In a series of one image the ends, the jumps and cine have nothing to move through.
  if (count <= 1) return;
  offers.offer("first_image");
  offers.offer("last_image");
  ChoiceList go;
  ChoiceList by;
  // A number can be a position, a distance, or both. On image 12 of 40, "40" is a position alone,
  // since a step of 40 does not fit in the series; "12" is a distance alone, since that image is
  // already shown; "5" is offered as both.
  for (double n : numbers) {
    if (n <= count && n != slice)
      go.add(format_js_number(n),
             "image " + format_js_number(n) + " of " + format_js_number(count));
    if (n < count) by.add(format_js_number(n), format_js_number(n) + " images");
  }
  if (!go.empty()) offers.offer("go_to_image");
  offers.target("go_to_image_target", "go_to_image", go);
  // One list serves both directions. It is bounded by the length of the series, not by the images
  // left on either side.
  if (!by.empty()) {
    offers.offer("forward_by");
    offers.target("forward_by_target", "forward_by", by);
    offers.offer("back_by");
    offers.target("back_by_target", "back_by", by);
  }
  offers.offer("play_cine");
  offers.offer("pause_cine");
}

// What can be done to the image shown: its display, the tools and panels, the anatomy
// of a CT or an MR, a description and the searches.
void offer_image_work(Offers& offers, bool ct, bool mr, const std::vector<double>& numbers) {
  offers.offer("apply_preset");
  ChoiceList presets;
  // Each name listed must have a label in the catalogue's preset table, because the result of
  // find_label is dereferenced without a test.
  for (std::string_view name : list_display_presets(ct))
    presets.add(std::string(name), std::string(*find_label(catalogue::display_presets(), name)));
  offers.target("apply_preset_target", "apply_preset", presets);
  // A window takes a width and a centre, so one number is not enough to offer it. It has no target
  // question: read_router_answers takes both values from the message itself.
  if (numbers.size() >= 2) offers.offer("set_window");
  offers.offer_from_table("select_tool", catalogue::mouse_tools());
  offers.offer_from_table("adjust_view", catalogue::view_adjustments());
  offers.offer("undo");
  offers.offer("redo");
  offers.offer_from_table("set_panels", catalogue::panels());
  offers.offer_from_table("set_layout", catalogue::layouts());
  offers.offer("show_library");
  // An image of another modality, or of none known, gets no anatomy operation at all.
  if (ct || mr) {
    offers.offer("show_anatomy", ct ? std::string_view() : catalogue::kShowAnatomyMrDescription);
    offers.target("show_anatomy_target", "show_anatomy", structures(ct, false));
    offers.offer("show_3d");
    offers.target("show_3d_target", "show_3d", structures(ct, true));
  }
  if (ct) {
    offers.offer("bone_density");
    offers.offer("muscle_density");
    offers.offer("screen_abdomen");
  }
  offers.offer("describe_image");
  offers.offer("explore_scan");
  offers.offer("review_whole_scan");
}

// Another series of the open studies, by id, the one shown left out.
void offer_series(Offers& offers, const ViewerView& view) {
  // All series are gathered across the studies first, because their total decides whether the
  // operation is offered. Two series in two different studies are enough.
  std::vector<SeriesEntry> all_series;
  for (const ViewStudy& study : view.studies)
    for (const ViewSeries& s : study.series) all_series.push_back({&s, &study.name});
  if (all_series.size() <= 1) return;
  offers.offer("select_series");
  ChoiceList series;
  for (const SeriesEntry& e : all_series) {
    // With no active series nothing is left out. With one active among two, a single choice
    // remains.
    if (view.activeSeriesId && e.series->id == *view.activeSeriesId) continue;
    series.add(e.series->id, e.series->modality + ", " + format_js_number(e.series->images) +
                                 " images, from " + *e.study_name);
  }
  offers.target("select_series_target", "select_series", series);
}

// A study of the library, each described by its series.
void offer_studies(Offers& offers, const ViewerView& view) {
  offers.offer("open_study");
  ChoiceList studies;
  // Unlike the series list, this one keeps the study already shown. The service reads a
  // description such as "Chest: CT 120 images, MR 30 images".
  for (const ViewStudy& study : view.studies) {
    std::string parts;
    for (std::size_t i = 0; i < study.series.size(); ++i)
      parts += (i == 0 ? "" : ", ") + study.series[i].modality + " " +
               format_js_number(study.series[i].images) + " images";
    studies.add(study.id, study.name + ": " + parts);
  }
  offers.target("open_study_target", "open_study", studies);
}

// What the service reads the message against: the message, the view, the numbers in
// the message and, after the first message, the recent conversation.
json::Value router_context(const std::string& message, const ViewerView& view,
                           const std::vector<double>& numbers,
                           const std::vector<std::string>& recent_conversation) {
  json::Object context;
  context.insert_or_assign("message", json::Value(message));
  context.insert_or_assign("view", navigator_view_json(view));
  json::Array numbers_json;
  for (double n : numbers) numbers_json.push_back(json::js_number_value(n));
  context.insert_or_assign("numbers_in_message", json::Value(std::move(numbers_json)));
  // The conversation is left out altogether when empty, while numbers_in_message is written even
  // as an empty list.
  if (!recent_conversation.empty()) {
    json::Array lines;
    for (const std::string& line : recent_conversation) lines.emplace_back(line);
    context.insert_or_assign("recent_conversation", json::Value(std::move(lines)));
  }
  return json::Value(std::move(context));
}

}  // namespace

RouterRequest build_router_request(const std::string& message,
                                   const std::vector<std::string>& recent_conversation,
                                   const ViewerView& view) {
  const std::vector<double> numbers = find_message_numbers(message);
  // Both tests are needed: the screen has to be the viewer and an image has to be there before any
  // image operation is offered.
  const bool image = view.screen == "viewer" && view.image.has_value();
  // An empty optional compares unequal to "CT" and to "MR", so an unknown modality counts as
  // neither.
  const std::optional<std::string> modality = active_series_modality(view);

  Offers offers;
  if (image) {
    offer_image_steps(offers, *view.image, numbers);
    offer_image_work(offers, modality == "CT", modality == "MR", numbers);
  }
  offers.offer("open_report");
  // A report can be generated once one is open and holds at least one observation.
  if (view.report && view.report->open && view.report->observations != 0)
    offers.offer("generate_report");
  offer_series(offers, view);
  // With an image on screen one study is already in view, so a second is needed for a choice.
  // Elsewhere a single study is enough.
  if (image ? view.studies.size() > 1 : !view.studies.empty()) offer_studies(offers, view);
  offers.offer_from_table("open_example", catalogue::example_studies());
  // Offered on every screen, so that a message no operation fits has an answer to land on.
  offers.offer("general");

  RouterRequest request;
  // The names are kept with the request so that the service's choice can be checked against them
  // later.
  request.operations = offers.operations.names();
  // This order is fixed: read_router_answers skips the first two questions to reach the targets,
  // so a new general question placed before them would shift that count.
  request.questions.push_back(
      choice_question("operation", operation_instructions(), offers.operations));
  request.questions.push_back(
      predicate_question("compound", std::string(catalogue::kCompoundText)));
  for (ai::DecisionQuestion& q : offers.targets) request.questions.push_back(std::move(q));
  request.context = router_context(message, view, numbers, recent_conversation);
  return request;
}

std::expected<NavigatorRoute, std::string> read_router_answers(const RouterRequest& request,
                                                               const std::string& message,
                                                               const ai::Decision& decision) {
  auto operation = parse_decision_answer(decision.answers, "operation", request.operations);
  if (!operation) return std::unexpected(std::move(operation.error()));
  const RouteDecision d{operation->confidence, decision.elapsed_ms};
  const std::string& op = operation->choice;
  // Exactly 0.45 still passes. A doubtful choice is an ordinary route to general, not an error.
  if (operation->confidence < 0.45) return route_to_general(d, "low confidence");
  // A missing compound answer does not hold the route back, and neither does exactly 0.5. general
  // and review_whole_scan are exempt because they end in the general route anyway, and
  // explore_scan because it carries the whole message with it.
  const std::optional<double> compound = read_predicate_probability(decision.answers, "compound");
  if (compound && *compound > 0.5 && op != "general" && op != "explore_scan" &&
      op != "describe_image" && op != "review_whole_scan")
    return route_to_general(d, "compound request");

  if (op == "set_window") {
    // Signed numbers: "window 1500 -600" must not set the centre to 600.
    std::optional<std::pair<double, double>> window = find_window_numbers(message);
    // The operation was offered for any two numbers, so the message may still not give a width and
    // a centre.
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
  // The continuation says how the chosen target becomes a route; an operation without one falls
  // through to general.
  if (TargetContinuation next = target_continuation(question)) {
    std::span<const ai::DecisionQuestion> targets(request.questions);
    // Drops the operation and compound questions, which leaves the targets.
    return route_with_target(targets.subspan(2), decision.answers, op, question, next, d);
  }
  // An operation that is offered but given no case above ends here, so a new one needs its entry
  // in fixed_action, a branch, or a target continuation.
  return route_to_general(d, op);
}

// The message, the conversation and the view are taken by value because the coroutine outlasts the
// call that starts it. The decider is a reference and must stay alive until the route is returned.
core::runtime::Task<std::expected<NavigatorRoute, AiError>> route_navigator_intent(
    const ai::Decider& decider, std::string message, std::vector<std::string> recent_conversation,
    ViewerView view, core::runtime::StopFlag stop) {
  // The request stays in this frame across the wait: the answers are read against its list of
  // operations afterwards.
  RouterRequest request = build_router_request(message, recent_conversation, view);
  auto deciding = decider.decide(request.context, request.questions, {}, std::move(stop));
  auto decided = co_await deciding;
  if (!decided) co_return std::unexpected(std::move(decided.error()));
  auto route = read_router_answers(request, message, *decided);
  // An answer that cannot be read becomes an invalid_data error, while an error from the decider
  // itself was passed on as it came.
  if (!route)
    co_return std::unexpected(AiError{core::FailureKind::invalid_data, std::move(route.error())});
  co_return std::move(*route);
}

}  // namespace lumivane::core::assistant
