#include "app/settings/settings_hooks.h"

#include "app/assistant/assistant_commands.h"
#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/report/report_commands.h"
#include "app/settings/settings.h"
#include "core/net/policy.h"

namespace lumivane::app {

void apply_local_mode(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  const bool local = effective_plain_setting(*state, "AI_MODE") == "local";
  // Read before the exchange, and decide what to stop from this reading.
  const bool was_local = net::local_mode_on();
  net::set_local_mode(local);
  if (local == was_local) return;
  chat_stop(*state);
  if (local) report_stop(*state);
}

}  // namespace lumivane::app
