#include "app/top/setup.h"

#include <string_view>

#include "app/ai/ai_setup_hooks.h"
#include "app/assistant/assistant_commands.h"
#include "app/local_models/local_model_commands.h"
#include "app/local_models/local_models_status.h"
#include "app/local_models/local_servers_access.h"
#include "app/mcp/mcp_commands.h"
#include "app/report/report_commands.h"
#include "app/scan_review/review_commands.h"
#include "app/update/updater.h"
#include "app/workspace/archive_commands.h"

namespace lumivane::app {

namespace {

constexpr std::string_view kAlreadySetUp = "The application is already set up.";

}  // namespace

std::expected<void, std::string> setup_application(AppHandle& app, const StartupEnvironment& env) {
  // Checked first, so that a second setup opens no second library.
  if (app.state() != nullptr) return std::unexpected(std::string(kAlreadySetUp));
  auto state = new_app_state(env);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!app.manage_state(std::move(*state))) return std::unexpected(std::string(kAlreadySetUp));
  // Before anything looks at the installed packs.
  recover_model_installs(*app.state());
  install_ai_setup(*app.state());
  // What a change of the AI setup stops, in this order after the chat turn and voice.
  install_chat_ai_followers(*app.state());
  install_scan_review_ai_follower(*app.state());
  install_report_ai_follower(*app.state());
  install_archive_job_guards(*app.state());
  install_scan_review_guard(*app.state());
  install_model_download_guard(*app.state());
  // Local mode holds before the first command: the AI mode decides it.
  if (const auto& apply = app.state()->settings->hooks.apply_ai_mode) apply(app);
  start_local_model_idle_watchdog(app);
  measure_models_folder_later(*app.state());
  install_mcp_server(*app.state());
  run_mcp_server(app);
  start_update_checks(app);
  return {};
}

}  // namespace lumivane::app
