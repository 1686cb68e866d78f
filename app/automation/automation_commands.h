#pragma once

// The automation and debug commands. This program offers neither automation nor debug
// services, so they stay inert: they decode their arguments, write nothing anywhere and
// capture nothing.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"

namespace lumivane::app {

// Does nothing; the program keeps running.
void automation_quit(AppHandle& app);
// Discards the line.
void automation_log(std::string line);
// An empty list.
std::vector<std::string> automation_script();
// "Automation is only available in debug builds."
core::runtime::Task<std::expected<void, std::string>> automation_shot(std::string name);
// "Only available in debug builds."
core::runtime::Task<std::expected<void, std::string>> anatomy_debug_synthetic(AppHandle& app,
                                                                              std::string seriesId);
core::runtime::Task<std::expected<void, std::string>> brevix_debug_synthetic(AppHandle& app,
                                                                             std::string seriesId,
                                                                             std::string sopUid,
                                                                             std::uint32_t frame);

}  // namespace lumivane::app
