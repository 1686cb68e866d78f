/*
 * Runs one round of the search: it offers the actions that are possible now, lets the decisions
 * service choose, and turns the answer into at most one viewer operation. build_step_request
 * gathers the options and, for the moves among them, the target questions. decide_search_step
 * sends these and reads the answers against the same request, which therefore has to live until
 * the target is read. The outcome is an operation, a stop reason in the state, or neither, which
 * asks for another round.
 */
#include "core/assistant/search_step.h"

#include <array>
#include <charconv>

#include "core/assistant/decision_answers.h"
#include "core/assistant/router_catalogue.h"
#include "core/assistant/search_state.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

// The option names in these texts have to match the ones build_step_request adds. The array size
// is fixed at seven: an eighth rule does not compile until it is raised, and a removed one would
// leave an empty rule at the end.
constexpr std::array<std::string_view, 7> kStepRules = {
    "You are steering a DICOM viewer to satisfy the goal. You cannot see the images; a vision "
    "reviewer describes an image when you choose review_here, and its observations appear in "
    "reviews.",
    "Choose review_here when the current image is likely to matter for the goal and has not "
    "been reviewed yet, or when the last review suggested looking here.",
    "Choose a jump to move to another image; prefer positions the last review suggested, then "
    "unexplored regions of the anatomy the goal concerns. Do not revisit reviewed images unless "
    "the window changed.",
    "Choose change_series when another series is more suitable for the goal or the current one "
    "is exhausted.",
    "Choose change_window when the goal concerns tissue that the current window shows poorly "
    "(lung, bone, brain, soft tissue).",
    "Choose done when the reviews already answer the goal, or when the remaining budget is small "
    "and more images will not change the answer.",
    "Choose stuck only when no offered action can make progress.",
};

json::Value rules_value() {
  json::Array rules;
  for (std::string_view rule : kStepRules) rules.emplace_back(std::string(rule));
  return json::Value(std::move(rules));
}

// Only the operation and jump_target questions carry the rules; series_target and window_target go
// out with the task alone.
json::Value task(std::string_view text, bool with_rules) {
  json::Object instructions;
  instructions.insert_or_assign("task", json::Value(std::string(text)));
  if (with_rules) instructions.insert_or_assign("rules", rules_value());
  return json::Value(std::move(instructions));
}

ai::DecisionQuestion object_question(std::string name, json::Value instructions,
                                     json::Object choices) {
  return ai::DecisionQuestion{std::move(name), ai::DecisionQuestion::Kind::choice,
                              std::move(instructions), std::move(choices)};
}

std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> names;
  for (const json::Member& m : object) names.push_back(m.key);
  return names;
}

// The pointer leads into request.questions and holds only while that vector is unchanged. Null
// means the question was not sent, for instance jump_target when there was no image to jump to.
const ai::DecisionQuestion* find_question(const StepRequest& request, std::string_view name) {
  for (const ai::DecisionQuestion& q : request.questions)
    if (q.name == name) return &q;
  return nullptr;
}

// The target's answer when its question was sent and the answer reads.
std::optional<ChoiceAnswer> target_answer(const StepRequest& request, const json::Object& answers,
                                          std::string_view name) {
  const ai::DecisionQuestion* question = find_question(request, name);
  if (question == nullptr) return std::nullopt;
  const std::vector<std::string> names = keys_of(question->choices);
  auto answer = parse_decision_answer(answers, name, names);
  if (!answer) return std::nullopt;
  return *answer;
}

// The whole name has to be a number: "12" gives 12, while "12a" and an empty name give nothing.
std::optional<double> decimal(const std::string& name) {
  double v = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, v);
  if (ec != std::errc() || ptr != end || name.empty()) return std::nullopt;
  return v;
}

json::Value one_member(std::string_view key, json::Value value) {
  json::Object out;
  out.insert_or_assign(std::string(key), std::move(value));
  return json::Value(std::move(out));
}

}  // namespace

StepRequest build_step_request(const NavigatorState& state, const ViewImage& current) {
  StepRequest request;
  request.context = build_search_state(state, current);
  ChoiceList options;
  std::vector<ai::DecisionQuestion> targets;

  // With a limit of 3 and three reviews made, the option disappears, and the service can only move
  // or stop.
  if (state.reviews.size() < state.review_limit) {
    options.add("review_here",
                current_image_reviewed(state, current)
                    ? "Send the current image to the vision reviewer again (only useful after a "
                      "window change)."
                    : "Send the current image to the vision reviewer for a detailed look.");
  }
  // The jump option and its target question are added together or not at all, so the service is
  // not offered a jump with nowhere to go.
  json::Object jumps = list_search_step_options(state, current);
  if (!jumps.empty()) {
    options.add("jump", "Move to another image of the current series.");
    targets.push_back(object_question(
        "jump_target", task("Which image should be displayed next for this goal?", true),
        std::move(jumps)));
  }
  ChoiceList series;
  for (const ViewStudy& study : state.view.studies) {
    for (const ViewSeries& s : study.series) {
      // The series on screen is no target. Without an active series every loaded one is listed.
      if (state.view.activeSeriesId && s.id == *state.view.activeSeriesId) continue;
      series.add(s.id, s.modality + ", " + text::format_js_number(s.images) + " images, from " +
                           study.name);
    }
  }
  if (!series.empty()) {
    options.add("change_series", "Switch to another loaded series.");
    targets.push_back(choice_question(
        "series_target", task("Which series is the most useful for this goal?", false), series));
  }
  // An unknown modality compares unequal to "CT" and so counts as not CT. change_window needs at
  // least three presets to be offered.
  const std::vector<std::string_view> presets =
      list_display_presets(active_series_modality(state.view) == "CT");
  if (presets.size() > 2) {
    options.add("change_window", "Apply a different display window before reviewing.");
    ChoiceList windows;
    for (std::string_view name : presets) {
      for (const TableChoice& preset : catalogue::display_presets())
        if (preset.name == name) windows.add(std::string(name), std::string(preset.description));
    }
    targets.push_back(choice_question(
        "window_target", task("Which window best shows the tissue the goal concerns?", false),
        windows));
  }
  // These two are added without a condition, so the operation question has choices even when the
  // review budget is spent and there is nowhere to move.
  options.add("done", "The goal is answered as well as this scan allows; stop and summarize.");
  options.add("stuck", "No offered action can make progress toward the goal.");

  request.options = options.names();
  request.questions.push_back(choice_question(
      "operation", task("Choose the next viewer action toward the goal.", true), options));
  for (ai::DecisionQuestion& q : targets) request.questions.push_back(std::move(q));
  return request;
}

core::runtime::Task<std::expected<StepDecision, AiError>> decide_search_step(
    const SearchInputs& inputs, NavigatorState& state, ViewImage current) {
  // inputs and state are references and are used again after the await, so the caller must keep
  // both alive until the task ends.
  StepRequest request = build_step_request(state, current);
  auto deciding = inputs.decider->decide(request.context, request.questions, {}, inputs.stop);
  auto decided = co_await deciding;
  if (!decided) {
    if (inputs.ended_by_stop(decided.error())) co_return std::unexpected(AiError::stopped());
    co_return std::unexpected(std::move(decided.error()));
  }
  auto operation = parse_decision_answer(decided->answers, "operation", request.options);
  if (!operation)
    co_return std::unexpected(
        AiError{core::FailureKind::invalid_data, std::move(operation.error())});
  // Counted before the choice is looked at, so a round that ends without an operation, such as a
  // jump to the image already shown, still uses up a step.
  ++state.steps_used;

  const std::string& choice = operation->choice;
  const json::Object& answers = decided->answers;
  const auto capture = [&] {
    return make_nav_op(state, "capture_viewport", json::Value(json::Object{}),
                       PendingResult::capture);
  };
  if (choice == "review_here") co_return capture();
  if (choice == "done") {
    // Done before any review becomes a capture, so the search does not end without having looked
    // at an image. With a review limit of 0 no review can come, and done is accepted at once.
    if (state.reviews.empty() && state.review_limit > 0) co_return capture();
    state.stop_reason = StopReason::done;
    co_return std::nullopt;
  }
  if (choice == "jump") {
    std::optional<ChoiceAnswer> target = target_answer(request, answers, "jump_target");
    std::optional<double> image = target ? decimal(target->choice) : std::nullopt;
    // Image 0, an unreadable target and the image already on screen all give no operation and set
    // no stop reason, which leads to another round.
    if (!image || *image == 0 || *image == current.slice) co_return std::nullopt;
    co_return make_nav_op(state, "navigate_viewer_slice",
                          one_member("slice", json::js_number_value(*image)), PendingResult::move);
  }
  if (choice == "change_series") {
    std::optional<ChoiceAnswer> target = target_answer(request, answers, "series_target");
    if (!target) co_return std::nullopt;
    co_return make_nav_op(state, "select_viewer_series",
                          one_member("seriesId", json::Value(target->choice)), PendingResult::move);
  }
  if (choice == "change_window") {
    std::optional<ChoiceAnswer> target = target_answer(request, answers, "window_target");
    if (!target) co_return std::nullopt;
    co_return make_nav_op(state, "apply_viewer_preset",
                          one_member("preset", json::Value(target->choice)), PendingResult::move);
  }
  // stuck ends here, and so would an option added to the request without a branch above.
  state.stop_reason = StopReason::stuck;
  co_return std::nullopt;
}

}  // namespace lumivane::core::assistant
