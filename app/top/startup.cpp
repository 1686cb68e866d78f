/*
 * Turns the process's environment into a running application state. The environment is first read
 * into a plain struct, from which the data and secrets folders are worked out without further
 * lookups. The state is then made in steps, each failure returning its text before the next step
 * begins, and the opened library is handed over to the state.
 */
#include "app/top/startup.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "core/runtime/environment.h"
#include "protocol/version.h"

namespace lumivane::app {

namespace {

// A per-user base folder: the variable when it holds an absolute path (the rule of the
// XDG base directories), else the fallback below the home folder.
std::expected<std::filesystem::path, std::string> user_folder(
    const std::optional<std::string>& variable, const std::optional<std::string>& home,
    std::string_view fallback) {
  // A relative value counts as unset: "data" falls through to the home folder, while "/srv/d"
  // gives "/srv/d/" plus the identifier.
  if (variable && !variable->empty() && variable->front() == '/') {
    return std::filesystem::path(*variable) / kAppIdentifier;
  }
  if (!home || home->empty()) {
    return std::unexpected("The per-user data folder could not be found: no home folder is known.");
  }
  return std::filesystem::path(*home) / fallback / kAppIdentifier;
}

}  // namespace

StartupEnvironment read_startup_environment() {
  StartupEnvironment e;
  e.data_dir = core::runtime::environment_variable("LUMIVANE_DATA_DIR");
  e.xdg_data_home = core::runtime::environment_variable("XDG_DATA_HOME");
  e.xdg_config_home = core::runtime::environment_variable("XDG_CONFIG_HOME");
  e.home = core::runtime::environment_variable("HOME");
  if (!e.home) {
    // The entry belongs to the C library and a later lookup may overwrite it, so its folder is
    // copied into a string. An empty but present home skips this lookup, and user_folder then
    // refuses it.
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      e.home = std::string(user->pw_dir);
    }
  }
  e.installed_resources = core::library::installed_resource_dir();
  return e;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir(const StartupEnvironment& env) {
  if (env.data_dir) return std::filesystem::path(*env.data_dir);
  return user_folder(env.xdg_data_home, env.home, ".local/share");
}

std::expected<std::filesystem::path, std::string> resolve_secrets_dir(
    const StartupEnvironment& env) {
  // With the override set, secrets and library share one folder.
  if (env.data_dir) return std::filesystem::path(*env.data_dir);
  return user_folder(env.xdg_config_home, env.home, ".config");
}

std::string startup_line(const std::filesystem::path& data_dir,
                         const std::filesystem::path& samples) {
  std::string line = "lumivane ";
  line += kVersion;
  line += ": library in ";
  line += data_dir.string();
  line += ", examples in ";
  line += samples.string();
  return line;
}

std::expected<std::unique_ptr<AppState>, std::string> new_app_state(const StartupEnvironment& env) {
  auto data_dir = resolve_data_dir(env);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto library = core::library::open_library(*data_dir);
  if (!library) return std::unexpected(library.error());
  auto secrets_dir = resolve_secrets_dir(env);
  if (!secrets_dir) return std::unexpected(secrets_dir.error());
  core::library::ResourceDirs resources =
      core::library::resolve_resource_dirs(env.installed_resources);
  // The line is composed before the folders are moved into the state below.
  const std::string line = startup_line(*data_dir, resources.samples);
  std::fprintf(stderr, "%s\n", line.c_str());
  return std::make_unique<AppState>(std::move(*data_dir), *secrets_dir, std::move(resources),
                                    std::move(*library));
}

}  // namespace lumivane::app
