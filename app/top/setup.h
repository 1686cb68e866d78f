#pragma once

// The setup routine, run once on the main thread before any command or scheme request
// is served: it makes the application state and registers it with the shell. The
// managed states and background tasks of the other subsystems start here too, in this
// order, once they exist: the AI mode, the MCP server's state and task, the idle
// watchdog of the local model servers, the updater's state and its checks.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "app/top/startup.h"

namespace lumivane::app {

// Fails with the text of `new_app_state`, or with "The application is already set up."
// when the handle holds a state already (which stays as it was); nothing is registered
// then.
std::expected<void, std::string> setup_application(AppHandle& app, const StartupEnvironment& env);

}  // namespace lumivane::app
