#pragma once

// One step of the targeted search after its triage: one decisions call that sees the
// search state (never an image) and picks the next action among those that make sense
// now (review the image on screen, jump, switch series, switch window, done, stuck),
// with target questions for the moves.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "core/assistant/navigator_state.h"
#include "core/assistant/search_inputs.h"
#include "core/runtime/task.h"

namespace lumivane::core::assistant {

struct StepRequest {
  json::Value context;
  std::vector<ai::DecisionQuestion> questions;  // operation first, then the targets
  std::vector<std::string> options;             // the offered option names, in order
};

StepRequest build_step_request(const NavigatorState& state, const ViewImage& current);

// What one decision came to: an operation to hand out, or none when it set the stop
// reason or asked for another round (a move without a usable target).
using StepDecision = std::optional<NavigatorOperation>;

// One step; counts one step once the operation answer was read. A failed decisions call
// or an unreadable operation answer fails the search.
core::runtime::Task<std::expected<StepDecision, AiError>> decide_search_step(
    const SearchInputs& inputs, NavigatorState& state, ViewImage current);

}  // namespace lumivane::core::assistant
