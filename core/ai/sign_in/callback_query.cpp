/*
 * Turns the raw query of a sign-in callback into one outcome: a single pass collects the fields,
 * then the checks run in order of precedence.
 */
#include "core/ai/sign_in/callback_query.h"

#include <optional>

#include "core/ai/sign_in/pkce.h"
#include "protocol/text/form_query.h"

namespace lumivane::core::ai {

CallbackOutcome read_callback_error(std::string_view query, std::string_view expected_state) {
  std::optional<std::string> code, state, error, description;
  int states = 0;
  for (auto& [key, value] : text::parse_query_pairs(query)) {
    if (key == "code") code = std::move(value);
    if (key == "error") error = std::move(value);
    if (key == "error_description") description = std::move(value);
    if (key == "state") {
      ++states;
      state = std::move(value);
    }
  }
  // The count is tested first, so `state` is dereferenced only when it was found exactly once;
  // with none or two of them the comparison never runs.
  if (states != 1 || !constant_time_equal(*state, expected_state)) return CallbackStateMismatch{};
  if (error) return CallbackError{std::move(*error), description.value_or("")};
  if (code && !code->empty()) return CallbackCode{std::move(*code)};
  return CallbackNoCode{};
}

}  // namespace lumivane::core::ai
