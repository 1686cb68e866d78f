#pragma once

// What the browser brought back to a sign-in's callback page.

#include <string>
#include <string_view>
#include <variant>

namespace lumivane::core::ai {

struct CallbackCode {
  std::string code;  // never empty
};
struct CallbackError {
  std::string error;
  std::string description;  // empty when absent
};
struct CallbackStateMismatch {};
struct CallbackNoCode {};

using CallbackOutcome =
    std::variant<CallbackCode, CallbackError, CallbackStateMismatch, CallbackNoCode>;

// Reads the raw query text (form-encoded; a later `code`, `error` or
// `error_description` replaces an earlier one). The state matches only when it occurs
// exactly once and equals `expected_state` (compared in constant time); a mismatch wins
// over everything else, then an `error` over a code, then a non-empty `code`.
CallbackOutcome read_callback_error(std::string_view query, std::string_view expected_state);

}  // namespace lumivane::core::ai
