#include "app/settings/app_info.h"

#include "app/settings/settings.h"
#include "core/runtime/environment.h"
#include "protocol/text/utf8.h"
#include "protocol/version.h"

namespace lumivane::app {

events::AppInfo app_info(AppHandle&, AppState& state) {
  events::AppInfo info;
  info.version = std::string(kVersion);
  info.dataDir = text::clean_utf8(state.data_dir.string());
  info.debug = false;
  info.assetBase = std::string(kAssetBase);
  if (core::runtime::environment_variable("LUMIVANE_SCRIPT") &&
      core::runtime::environment_variable("LUMIVANE_FIRST_RUN") != "1") {
    info.researchNotice = false;
  } else {
    info.researchNotice = !effective_plain_setting(state, kResearchNoticeKey).has_value();
  }
  return info;
}

}  // namespace lumivane::app
