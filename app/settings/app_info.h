#pragma once

// The program's own description, as the page asks for it first. Runs at once on the main
// thread.

#include <string_view>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

// Where the page reaches the program's own URI scheme.
inline constexpr std::string_view kAssetBase = "http://lumivane.localhost";

// The version, the data directory, whether this is a development build (never), where
// the page reaches the URI scheme, and whether the page must show the research-use
// notice first: not when a script drives the program (LUMIVANE_SCRIPT is set, whatever
// its value, and LUMIVANE_FIRST_RUN is not "1"); otherwise until some version's
// acknowledgement is in the effective configuration.
events::AppInfo app_info(AppHandle& app, AppState& state);

}  // namespace lumivane::app
