#pragma once

// The one reader of the process's environment, so that every variable the program
// honours is read the same way (and a search for this name finds them all).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::core::runtime {

// The variable's value when it is set (even empty), looked up exactly as written; for a
// withheld variable, the value it had when it was withheld.
std::optional<std::string> environment_variable(std::string_view name);

// Takes each named variable that is set out of this process's environment and keeps its
// value in memory for `environment_variable`, so that no process started afterwards, by
// this program or by a library it uses, inherits it. Call it at the start of `main`,
// before any other thread runs: changing the environment is not safe beside threads
// that read it. Withholding a name again keeps the first value.
void withhold_environment_variables(std::span<const std::string_view> names);

// Sets the variable, or clears it when `value` is none, in step with
// `environment_variable`, so that threads reading it through that function meanwhile read
// the old value or the new one. Libraries that read the environment themselves are not
// kept in step: for a test's settings while the program's threads run.
void set_environment_variable(std::string_view name, const std::optional<std::string>& value);

}  // namespace lumivane::core::runtime
