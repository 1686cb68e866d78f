#pragma once

// The application state: made once at setup and shared, by reference, by every command,
// task and scheme request until the process ends. It is never replaced and has no lock
// of its own: what never changes is const, and each slot that changes carries its own
// lock or atomic, which its owner takes briefly.
//
// Each subsystem owns its slots. One that needs a slot adds it here as a member of its
// own type (kept in the subsystem's files), made empty by the constructor, and its
// commands reach it through `AppHandle::state()`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/chosen_paths.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings_hooks.h"
#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::app {

// The identifier of the program: also the name of its per-user data and configuration
// folders.
inline constexpr std::string_view kAppIdentifier = "ai.halvorix.lumivane";

// A slot that records one running job by its stop flag: empty while none runs. Filling
// checks and fills under one hold of the lock, so two starts cannot both pass.
class JobSlot {
 public:
  // Puts `flag` in an empty slot; false (and nothing changes) when the slot holds one.
  bool try_fill(runtime::StopFlag flag);
  // Empties the slot.
  void clear();
  // Sets the flag of the running job; false when none runs.
  bool stop();
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<runtime::StopFlag> flag_;
};

// The thumbnails of series, by the series id exactly as the page asked for it. Shared
// PNG bytes, never changed once stored. No size limit and no eviction: an entry goes
// only when the study that holds its series is removed.
class ThumbnailCache {
 public:
  using Png = std::shared_ptr<const std::vector<std::uint8_t>>;

  struct Lookup {
    Png png;                     // null when not cached
    std::uint64_t removals = 0;  // to hand back to `store`
  };
  Lookup find(std::string_view series) const;

  // Stores the thumbnail, replacing one stored under the key, unless an entry was
  // removed since the `find` that gave `removals`: a thumbnail rendered from a study
  // that was removed meanwhile must not come back.
  void store(std::string series, Png png, std::uint64_t removals);

  void remove(std::string_view series);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Png, std::less<>> entries_;
  std::uint64_t removals_ = 0;
};

// The assistant's slots that the command layer touches.
struct AssistantSlots {
  // Set by `viewer_ready`; tool calls wait for it.
  runtime::Signal viewer_ready;
  // The stop flag of the running chat turn, present while a turn runs.
  std::mutex chat_mutex;
  std::optional<runtime::StopFlag> chat_stop;
};

// Voice mode's slots that the command layer touches.
struct VoiceSlots {
  std::atomic<bool> busy{false};  // stored by `voice_set_busy`, read by the listening task
};

// The running report generation: its run id and stop flag.
struct ReportRun {
  std::string run_id;
  runtime::StopFlag stop;
};

struct ReportSlot {
  std::mutex mutex;
  std::optional<ReportRun> run;
};

struct AppState {
  AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
           library::ResourceDirs resources_in, std::unique_ptr<library::StudyLibrary> library_in);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const library::ResourceDirs resources;
  const std::filesystem::path data_dir;
  SecretStore secrets;
  const std::shared_ptr<library::StudyLibrary> library;
  // Frames decoded for thumbnails, frames and volumes, within 512 MiB of samples.
  const std::shared_ptr<pixels::FrameCache> frame_cache;

  AssistantSlots assistant;
  VoiceSlots voice;
  JobSlot import_cancel;     // the running import
  ChosenPaths chosen_paths;  // the last open dialog's paths that are not UTF-8
  ThumbnailCache thumbnails;
  ReportSlot report_run;
  SettingsSlot settings;
};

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
