/*
 * Turns a router decision into the NavigatorRoute the turn follows: a tool call, a description, an
 * exploration or the general path with a reason. For an operation that needs a target,
 * target_continuation finds the table row of its question, and route_with_target reads the answer
 * and runs the row's argument builder on the chosen name. An answer that can't be used goes to
 * route_to_general instead. Confidence and latency come from the RouteDecision on every path, so a
 * target's own confidence decides the fallback but isn't reported.
 */
#include "core/assistant/route_builders.h"

#include <charconv>
#include <cmath>

#include "core/assistant/decision_answers.h"
#include "protocol/json/js_string.h"

namespace lumivane::core::assistant {

namespace {

json::Value arguments_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object out;
  for (const auto& [key, value] : members) out.insert_or_assign(key, value);
  return json::Value(std::move(out));
}

json::Value one_name(const std::string& name) {
  return json::Value(json::Array{json::Value(name)});
}

// Ties a target question to a viewer tool and the function that builds its arguments. A plain
// function pointer is enough because the table's lambdas capture nothing.
struct Continuation {
  std::string_view question;
  std::string_view tool;
  json::Value (*arguments)(const std::string& target);
};

const Continuation kContinuations[] = {
    {"go_to_image_target", "navigate_viewer_slice",
     [](const std::string& t) {
       return arguments_of({{"slice", target_number(t)}});
     }},
    {"forward_by_target", "step_viewer_slice",
     [](const std::string& t) {
       return arguments_of({{"direction", json::Value("next")}, {"count", target_number(t)}});
     }},
    {"back_by_target", "step_viewer_slice",
     [](const std::string& t) {
       return arguments_of({{"direction", json::Value("previous")}, {"count", target_number(t)}});
     }},
    {"apply_preset_target", "apply_viewer_preset",
     [](const std::string& t) {
       return arguments_of({{"preset", json::Value(t)}});
     }},
    {"select_tool_target", "set_viewer_tool",
     [](const std::string& t) {
       return arguments_of({{"tool", json::Value(t)}});
     }},
    {"adjust_view_target", "transform_viewer",
     [](const std::string& t) {
       return arguments_of({{"action", json::Value(t)}});
     }},
    {"set_panels_target", "set_viewer_panels",
     [](const std::string& t) {
       // Each flag is tested by name: "series-only" gives series true and details false, while
       // "none", like a name not tested here, gives false for both.
       return arguments_of(
           {{"series", json::Value(t == "series-only" || t == "series+details")},
            {"details", json::Value(t == "details-only" || t == "series+details")}});
     }},
    {"set_layout_target", "set_viewer_layout",
     [](const std::string& t) {
       // "compare-2" gives "compare" with viewport 2. "compare-1" has no test of its own: it gets
       // "compare" and viewport 1 because it is neither "single" nor "compare-2".
       return arguments_of(
           {{"layout", json::Value(t == "single" ? "single" : "compare")},
            {"activeViewport", json::Value(std::uint64_t{t == "compare-2" ? 2u : 1u})}});
     }},
    {"select_series_target", "select_viewer_series",
     [](const std::string& t) {
       return arguments_of({{"seriesId", json::Value(t)}});
     }},
    {"open_study_target", "open_library_study",
     [](const std::string& t) {
       return arguments_of({{"studyId", json::Value(t)}});
     }},
    {"open_example_target", "open_example_study",
     [](const std::string& t) {
       return arguments_of({{"id", json::Value(t)}});
     }},
    {"show_anatomy_target", "segment_anatomy",
     [](const std::string& t) {
       return arguments_of({{"structures", one_name(t)}});
     }},
    {"show_3d_target", "show_3d_model",
     [](const std::string& t) {
       // "volume" names no structure, so it becomes an empty list rather than a list of one name.
       return arguments_of(
           {{"structures", t == "volume" ? json::Value(json::Array{}) : one_name(t)}});
     }},
};

}  // namespace

// The cases are positions in the `kind` variant, with Veltra as the default. Reordering its
// alternatives in the header would still compile but return the wrong route.
events::ChatRoute NavigatorRoute::event_route() const {
  switch (kind.index()) {
    case 0:
      return events::ChatRoute::action;
    case 1:
      return events::ChatRoute::describe;
    case 2:
      return events::ChatRoute::explore;
    default:
      return events::ChatRoute::veltra;
  }
}

NavigatorRoute route_to_action(
    RouteDecision decision,
    std::variant<NavigatorRoute::Action, NavigatorRoute::Describe, NavigatorRoute::Explore> kind) {
  NavigatorRoute route;
  // The argument's variant lacks Veltra and so is a different type from the route's; the
  // alternative it holds is moved across by itself.
  std::visit([&route](auto&& k) { route.kind = std::move(k); }, std::move(kind));
  route.confidence = decision.confidence;
  route.latencyMs = decision.latency_ms;
  return route;
}

NavigatorRoute route_to_general(RouteDecision decision, std::string reason) {
  return NavigatorRoute{NavigatorRoute::Veltra{std::move(reason)}, decision.confidence,
                        decision.latency_ms};
}

NavigatorRoute route_to_operation(RouteDecision decision, std::string tool, json::Value arguments) {
  return NavigatorRoute{NavigatorRoute::Action{NavigatorOperation{new_nav_id(), std::move(tool),
                                                                  std::move(arguments)}},
                        decision.confidence, decision.latency_ms};
}

json::Value target_number(const std::string& name) {
  std::string_view text = name;
  // from_chars refuses a leading "+", which the usual decimal syntax allows.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-3" would be read as -3, since from_chars does accept a minus sign.
    if (text.starts_with('-') || text.starts_with('+')) return json::Value();
  }
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it can't use, so the end is compared too: "12a" reads
  // 12, leaves "a" and gives null.
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return json::Value();
  // "inf", "nan" and values past the range read as not finite, which gives null.
  return json::js_number_value(value);
}

TargetContinuation target_continuation(std::string_view question_name) {
  for (const Continuation& c : kContinuations) {
    if (c.question == question_name) {
      // The row is captured by value and its views point to string literals, so the returned
      // function can be kept after this call.
      return [c](RouteDecision decision, const std::string& target) {
        return route_to_operation(decision, std::string(c.tool), c.arguments(target));
      };
    }
  }
  return nullptr;
}

NavigatorRoute route_with_target(std::span<const ai::DecisionQuestion> targets,
                                 const json::Object& answers, std::string_view operation,
                                 std::string_view question_name,
                                 const TargetContinuation& continuation, RouteDecision decision) {
  auto fallback = [&] {
    return route_to_general(decision, "unclear target for " + std::string(operation));
  };
  for (const ai::DecisionQuestion& question : targets) {
    if (question.name != question_name) continue;
    std::vector<std::string> names;
    for (const auto& member : question.choices) names.push_back(member.key);
    auto answer = parse_decision_answer(answers, question_name, names);
    // Written as a negated >= so that a NaN confidence falls back too; exactly 0.4 is accepted. An
    // empty continuation is caught here because calling it would throw.
    if (!answer || !(answer->confidence >= 0.4) || !continuation) return fallback();
    return continuation(decision, answer->choice);
  }
  return fallback();
}

}  // namespace lumivane::core::assistant
