#pragma once

// The updater's slot of the application state: the build's update configuration, the
// updater's state (`Updates`, under one mutex), the hooks that other parts of the
// program fill in, and the update task.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/job_group.h"
#include "core/update/feed.h"
#include "core/update/schedule.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

class AppHandle;
struct AppState;

// What the build fixes about updates, and what tests put in its place before the first
// check.
struct UpdateConfig {
  // The base64 text of the minisign public key file that packages are verified with;
  // empty (after trimming) in a build without a signing key, which checks nothing.
  std::string pubkey;
  // The feed base address; a channel's feed is base + "/<channel>/latest.json".
  std::string feed_base;
  // The product's web address, where new versions can be downloaded by hand.
  std::string product_url;
  // The executable that an installation replaces; empty when it is not known.
  std::filesystem::path executable;
  // Certificate authorities for the feed and package servers instead of the system's
  // (for test servers).
  std::optional<std::filesystem::path> ca_bundle;
  core::update::Clock* clock = &core::update::system_clock();
};

// The configuration of this build, with the running executable.
UpdateConfig build_update_config();

// The downloaded, verified package that waits to be installed, with its release.
struct PendingUpdate {
  core::update::Release release;
  std::vector<std::uint8_t> bytes;
};

// The updater's state. Every field is guarded by `mutex`, which is never held across a
// request, a sleep or an announcement.
struct Updates {
  std::mutex mutex;
  std::optional<std::int64_t> last_checked;  // Unix seconds when the last completed check ended
  std::optional<double> progress;            // of the running download, 0 to 1
  std::optional<PendingUpdate> pending;      // the ready update
  std::optional<std::string> downloading_version;
  std::uint64_t generation = 0;              // raised by each channel change
  std::optional<events::UpdatePhase> phase;  // none: not set (reported as idle)
};

// Jobs that must not be cut off by an installation, which ends the program: each answers
// whether its job runs now. The parts that own those jobs fill them in at setup; one left
// empty counts as not running.
struct InstallGuards {
  std::function<bool(AppState&)> scan_review_busy;
  std::function<bool(AppState&)> restore_running;
  std::function<bool(AppState&)> share_import_running;
  std::function<bool(AppState&)> export_running;
  std::function<bool(AppState&)> model_download_running;
};

struct UpdateHooks {
  // Stops the local model servers before the program restarts.
  std::function<void(AppState&)> stop_local_servers;
  // Starts the installed program in place of this one. The window shell sets it (to
  // close its window and `core::update::restart_program`); left empty, the program ends with
  // code 0, as the program without a window does.
  std::function<void(AppHandle&, const std::filesystem::path& executable)> restart;
};

struct UpdateSlot {
  // The update task under `parent`, which must outlive the slot.
  explicit UpdateSlot(core::runtime::JobNode& parent) : task(parent) {}

  UpdateConfig config = build_update_config();
  Updates updates;
  InstallGuards guards;
  UpdateHooks hooks;
  // The update task's job. Last, so that it stops first: the task uses the rest of the
  // state.
  core::runtime::JobGroup task;
};

}  // namespace lumivane::app
