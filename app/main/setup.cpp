#include "app/main/setup.h"

namespace lumivane::app {

std::expected<void, std::string> setup_application(AppHandle& app, const StartupEnvironment& env) {
  auto state = new_app_state(env);
  if (!state) return std::unexpected(std::move(state.error()));
  app.manage_state(std::move(*state));
  // Local mode holds before the first command: the AI mode decides it.
  if (const auto& apply = app.state()->settings.hooks.apply_ai_mode) apply(app);
  return {};
}

}  // namespace lumivane::app
