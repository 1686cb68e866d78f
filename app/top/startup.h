#pragma once

// Start-up: what it reads of the process's environment, where the data and the secrets
// live, and the making of the application state.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_state.h"

namespace lumivane::app {

// The identifier of the program: also the name of its per-user data and configuration
// folders.
inline constexpr std::string_view kAppIdentifier = "ai.halvorix.lumivane";

// What start-up reads of the process's environment, so that it can be given in tests.
struct StartupEnvironment {
  std::optional<std::string> data_dir;         // LUMIVANE_DATA_DIR, used unchanged when set
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> home;             // HOME, or the user's entry when unset
  std::optional<std::filesystem::path> installed_resources;
};

StartupEnvironment read_startup_environment();

// The data directory: LUMIVANE_DATA_DIR when set (even empty), else the per-user data
// folder ($XDG_DATA_HOME, or ~/.local/share) joined with the identifier. Fails when no
// home folder is known.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const StartupEnvironment& env);
// The folder of `secrets.json`: LUMIVANE_DATA_DIR when set, else the per-user
// configuration folder ($XDG_CONFIG_HOME, or ~/.config) joined with the identifier.
std::expected<std::filesystem::path, std::string> resolve_secrets_dir(
    const StartupEnvironment& env);

// "lumivane 0.2.0: library in <data dir>, examples in <samples folder>".
std::string startup_line(const std::filesystem::path& data_dir,
                         const std::filesystem::path& samples);

// Makes the state: resolves the data directory, opens the study library there (its
// failure ends here with the library's text), resolves the secret store's folder and
// the resource folders, writes the start-up line on standard error, and opens the
// secret store (which never fails).
std::expected<std::unique_ptr<AppState>, std::string> new_app_state(const StartupEnvironment& env);

}  // namespace lumivane::app
