// The build's update values come from the CMake cache (app/update/CMakeLists.txt), given
// to this file alone so that changing them rebuilds nothing else.

#include "app/update/update_slot.h"
#include "core/update/install.h"

namespace lumivane::app {

UpdateConfig build_update_config() {
  UpdateConfig config;
  config.pubkey = LUMIVANE_UPDATE_PUBKEY;
  config.feed_base = LUMIVANE_UPDATE_FEED_BASE;
  config.product_url = LUMIVANE_PRODUCT_URL;
  if (auto executable = core::update::running_executable())
    config.executable = std::move(*executable);
  return config;
}

}  // namespace lumivane::app
