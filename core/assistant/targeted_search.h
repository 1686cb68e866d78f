#pragma once

// The targeted image search: a step function that the turn calls until it answers. Each
// call reads the outcome of the operation the turn ran last, advances the navigator
// state, and gives the next viewer operation to run, the answer (already streamed to the
// user) or a failure. The decisions service chooses every move; the vision reviewer
// looks at the images the search stops on. The step and review budgets of the state
// bound every search.

#include <expected>
#include <string>
#include <variant>

#include "core/assistant/navigator_state.h"
#include "core/assistant/search_inputs.h"
#include "core/assistant/tool_progress.h"
#include "core/runtime/task.h"

namespace lumivane::core::assistant {

inline constexpr std::string_view kUnreadableCaptureText =
    "The viewer returned an unreadable capture.";

// The operation the turn ran last and what came of it.
struct PreviousStep {
  NavigatorOperation operation;
  OperationOutcome outcome;
};

// The next operation, or the answer text.
using SearchStep = std::variant<NavigatorOperation, std::string>;

// The tool's name, a space and its arguments as compact JSON.
std::string operation_text(const NavigatorOperation& operation);

// `inputs` and `state` are lent for the call; `previous` is none on the first call.
core::runtime::Task<std::expected<SearchStep, AiError>> run_targeted_search(
    const SearchInputs& inputs, NavigatorState& state, std::optional<PreviousStep> previous);

}  // namespace lumivane::core::assistant
