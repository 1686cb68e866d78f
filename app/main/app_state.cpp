/*
 * Builds the application state at start-up and implements the small locked slots that commands
 * share afterwards. The environment is read into a StartupEnvironment first, the folders are
 * resolved from that alone, and new_app_state then opens the library and assembles the state.
 * JobSlot and ThumbnailCache take their own mutex in each method, so callers need no lock.
 */
#include "app/main/app_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "protocol/version.h"

namespace lumivane::app {

bool JobSlot::try_fill(runtime::StopFlag flag) {
  std::lock_guard lock(mutex_);
  if (flag_) return false;
  flag_ = std::move(flag);
  return true;
}

void JobSlot::clear() {
  std::lock_guard lock(mutex_);
  flag_.reset();
}

// The flag stays in the slot after it is set, so running() remains true and try_fill keeps
// refusing until clear() is called.
bool JobSlot::stop() {
  std::lock_guard lock(mutex_);
  if (!flag_) return false;
  (*flag_)->store(true);
  return true;
}

bool JobSlot::running() const {
  std::lock_guard lock(mutex_);
  return flag_.has_value();
}

// The entry and the removal count are read under one hold of the lock; otherwise a removal between
// the two reads would go unnoticed by `store`.
ThumbnailCache::Lookup ThumbnailCache::find(std::string_view series) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(series);
  return {it == entries_.end() ? nullptr : it->second, removals_};
}

void ThumbnailCache::store(std::string series, Png png, std::uint64_t removals) {
  std::lock_guard lock(mutex_);
  // If `find` gave 4 and a removal has since made the count 5, the thumbnail is dropped. The count
  // covers all series, so removing another one drops it too; that costs only a new rendering.
  if (removals != removals_) return;
  entries_.insert_or_assign(std::move(series), std::move(png));
}

void ThumbnailCache::remove(std::string_view series) {
  std::lock_guard lock(mutex_);
  // Counted even when nothing is cached under the key, because a thumbnail still being rendered
  // has no entry yet and must be kept out as well.
  ++removals_;
  if (auto it = entries_.find(series); it != entries_.end()) entries_.erase(it);
}

AppState::AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
                   library::ResourceDirs resources_in,
                   std::unique_ptr<library::StudyLibrary> library_in)
    : resources(std::move(resources_in)),
      data_dir(std::move(data_dir_in)),
      secrets(open_secret_store(secrets_dir)),
      library(std::move(library_in)),
      frame_cache(std::make_shared<pixels::FrameCache>(pixels::FrameCache::kDefaultBudget)) {}

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A per-user base folder: the variable when it holds an absolute path (the rule of the
// XDG base directories), else the fallback below the home folder.
std::expected<std::filesystem::path, std::string> user_folder(
    const std::optional<std::string>& variable, const std::optional<std::string>& home,
    std::string_view fallback) {
  // With /srv/data the result is /srv/data/ai.halvorix.lumivane. A relative value such as "data"
  // is ignored and the home folder is used.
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
  e.data_dir = env("LUMIVANE_DATA_DIR");
  e.xdg_data_home = env("XDG_DATA_HOME");
  e.xdg_config_home = env("XDG_CONFIG_HOME");
  e.home = env("HOME");
  // Only an unset HOME is looked up in the user database. An empty one stays empty, and
  // user_folder then fails if it needs it.
  if (!e.home) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      // Copied at once, because getpwuid returns storage that a later call may overwrite.
      e.home = std::string(user->pw_dir);
    }
  }
  e.installed_resources = library::installed_resource_dir();
  return e;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir(const StartupEnvironment& env) {
  if (env.data_dir) return std::filesystem::path(*env.data_dir);
  return user_folder(env.xdg_data_home, env.home, ".local/share");
}

std::expected<std::filesystem::path, std::string> resolve_secrets_dir(
    const StartupEnvironment& env) {
  // The override puts the secrets in the same folder as the data, without the identifier appended.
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
  auto library = library::open_library(*data_dir);
  if (!library) return std::unexpected(library.error());
  auto secrets_dir = resolve_secrets_dir(env);
  if (!secrets_dir) return std::unexpected(secrets_dir.error());
  library::ResourceDirs resources = library::resolve_resource_dirs(env.installed_resources);
  // Built while `data_dir` and `resources` still hold their values; both are moved into the state
  // below.
  const std::string line = startup_line(*data_dir, resources.samples);
  std::fprintf(stderr, "%s\n", line.c_str());
  return std::make_unique<AppState>(std::move(*data_dir), *secrets_dir, std::move(resources),
                                    std::move(*library));
}

}  // namespace lumivane::app
