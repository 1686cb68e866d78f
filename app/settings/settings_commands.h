#pragma once

// The commands of the settings page and of the program's own description. All four run
// at once on the main thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/main/app_handle.h"
#include "app/main/app_state.h"
#include "app/settings/settings.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

// Where the page reaches the program's own URI scheme.
inline constexpr std::string_view kAssetBase = "http://lumivane.localhost";

SettingsStatus settings_get(AppState& state);

// Changes one setting and answers the status after the change. The value is trimmed of
// white space; none, or only white space, removes the setting. A secret goes to the
// secret store, anything else to the stored settings; then the MCP server restarts
// after a change of an "MCP_" key, and the AI setup follows a change of the AI group (or
// of the gateway address). Fails with "Unknown setting." for a key the table lacks
// (keys are case-sensitive), with "That is not one of the choices." for a value that is
// none of a choice row's values exactly, or with the store's failure text; nothing of
// the change itself is stored then.
std::expected<SettingsStatus, std::string> settings_put(AppHandle& app, AppState& state,
                                                        std::string name,
                                                        std::optional<std::string> value);

// Records that the running version showed the research-use notice. Fails with the
// library's text.
std::expected<void, std::string> research_notice_accept(AppHandle& app, AppState& state);

// The version, the data directory, whether this is a development build (never), where
// the page reaches the URI scheme, and whether the page must show the research-use
// notice first: not when a script drives the program (LUMIVANE_SCRIPT is set, whatever
// its value, and LUMIVANE_FIRST_RUN is not "1"); otherwise until some version's
// acknowledgement is in the effective configuration.
events::AppInfo app_info(AppHandle& app, AppState& state);

}  // namespace lumivane::app
