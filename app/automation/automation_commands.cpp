/*
 * Gives the automation and debug commands fixed answers without reading their arguments: the plain
 * functions do nothing or return an empty list, and the tasks end with an error text.
 */
#include "app/automation/automation_commands.h"

namespace lumivane::app {

void automation_quit(AppHandle&) {}

void automation_log(std::string) {}

std::vector<std::string> automation_script() {
  return {};
}

// The co_return makes this a coroutine, so the refusal arrives as the task's result, not as an
// exception or a direct return value.
core::runtime::Task<std::expected<void, std::string>> automation_shot(std::string) {
  co_return std::unexpected(std::string("Automation is only available in debug builds."));
}

core::runtime::Task<std::expected<void, std::string>> anatomy_debug_synthetic(AppHandle&,
                                                                              std::string) {
  co_return std::unexpected(std::string("Only available in debug builds."));
}

core::runtime::Task<std::expected<void, std::string>> brevix_debug_synthetic(AppHandle&,
                                                                             std::string,
                                                                             std::string,
                                                                             std::uint32_t) {
  co_return std::unexpected(std::string("Only available in debug builds."));
}

}  // namespace lumivane::app
