#pragma once

// The one reader of the process's environment, so that every variable the program
// honours is read the same way (and a search for this name finds them all).

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::runtime {

// The variable's value when it is set (even empty), looked up exactly as written.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace lumivane::runtime
