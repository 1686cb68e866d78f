#pragma once

// The router's result and the builders that turn its choice, and where needed the
// answer to the choice's target question, into one viewer tool call or a hand-over to
// another path of the turn.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "core/assistant/assistant_records.h"
#include "protocol/events/chat.h"

namespace lumivane::core::assistant {

struct NavigatorRoute {
  struct Action {
    NavigatorOperation operation;
  };
  struct Describe {};
  struct Explore {
    std::string query;  // the message, unchanged
  };
  struct Veltra {
    std::string reason;
  };
  std::variant<Action, Describe, Explore, Veltra> kind;
  double confidence = 0;  // of the answer to the operation question
  std::uint64_t latencyMs = 0;

  events::ChatRoute event_route() const;
};

// What every route copies from the router's decision.
struct RouteDecision {
  double confidence = 0;
  std::uint64_t latency_ms = 0;
};

NavigatorRoute route_to_action(
    RouteDecision decision,
    std::variant<NavigatorRoute::Action, NavigatorRoute::Describe, NavigatorRoute::Explore> kind);
NavigatorRoute route_to_general(RouteDecision decision, std::string reason);
NavigatorRoute route_to_operation(RouteDecision decision, std::string tool, json::Value arguments);

// The tool call for a chosen target name, one per target question.
using TargetContinuation = std::function<NavigatorRoute(RouteDecision, const std::string& target)>;

// The continuation of a target question's name ("go_to_image_target", ...), or null.
TargetContinuation target_continuation(std::string_view question_name);

// Reads the answer to `question_name` among the questions sent; a question not sent, an
// unreadable answer or a confidence below 0.4 gives veltra "unclear target for
// <operation>".
NavigatorRoute route_with_target(std::span<const ai::DecisionQuestion> targets,
                                 const json::Object& answers, std::string_view operation,
                                 std::string_view question_name,
                                 const TargetContinuation& continuation, RouteDecision decision);

// A target name read as a decimal number ("12" an integer, "12.5" a float), else null.
json::Value target_number(const std::string& name);

}  // namespace lumivane::core::assistant
