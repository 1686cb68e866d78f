#pragma once

// The body of every command whose part of the program is not built yet: it keeps the
// command's place in the table, with its kind, injected values and arguments (which the
// dispatcher still decodes), and rejects with one sentence. A later change replaces the
// table's row with the real body, for example
//   now_command<&not_available<AppState&>>("ai_setup_get")
// becomes
//   now_command<&ai_setup_get>("ai_setup_get")

#include <expected>
#include <string>
#include <string_view>

#include "core/runtime/task.h"

namespace lumivane::app {

inline constexpr std::string_view kNotAvailableYet = "This part of Lumivane is not available yet.";

template <class... Params>
std::expected<void, std::string> not_available(Params...) {
  return std::unexpected(std::string(kNotAvailableYet));
}

template <class... Params>
core::runtime::Task<std::expected<void, std::string>> not_available_task(Params...) {
  co_return std::unexpected(std::string(kNotAvailableYet));
}

}  // namespace lumivane::app
