#pragma once

// The commands of the settings page. All three run at once on the main thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/settings/settings.h"

namespace lumivane::app {

// The status, with the table's rows as the page shows them.
SettingsStatus settings_get(AppState& state);

// Changes one setting and answers the status after the change. The value is trimmed of
// white space; none, or only white space, removes the setting. A secret goes to the
// secret store, anything else to the stored settings; then the parts that the row's
// followers name follow the change (setting_defs.h). Fails with "Unknown setting." for a key the
// table lacks (keys are case-sensitive), with "That is not one of the choices." for a value that is
// none of a choice row's values exactly, or with the store's failure text; nothing of
// the change itself is stored then.
std::expected<SettingsStatus, std::string> settings_put(AppHandle& app, AppState& state,
                                                        std::string name,
                                                        std::optional<std::string> value);

// Records that the running version showed the research-use notice. Fails with the
// library's text.
std::expected<void, std::string> research_notice_accept(AppHandle& app, AppState& state);

}  // namespace lumivane::app
