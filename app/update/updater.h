#pragma once

// The updater: checks of the signed feed of the chosen channel, the download of a newer
// version held in memory as the ready update, and its installation. Every change of
// `Updates` is announced to the page with "updater-status" (updater_commands.h), always
// after the mutex is released. Lines on standard error:
//   updates off: <reason>
//   update check: nothing published on this channel yet
//   update check: the release on this channel has nothing for this platform
//   update check failed: <text>
//   update <version> downloaded, waiting for a restart
//   update install failed: <text>

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "app/update/update_slot.h"
#include "core/update/semver.h"

namespace lumivane::app {

// Whether the build has a key to verify packages with: `pubkey` not empty after trimming.
bool has_update_signing_key(const UpdateConfig& config);

// Why this program does not update itself, or none when it does: without a signing key,
// or when the system's package manager installed it.
std::optional<std::string> updates_off_reason(const UpdateConfig& config);

// The setup step: with updates off, the "updates off: " line and nothing else; otherwise
// the update task starts on a thread of its own (held by the slot) and runs until the
// state goes. The state must be registered.
void start_update_checks(AppHandle& app);

// The update task: first check 30 seconds after it starts, then hourly wake-ups that
// check when one is due (core/update/schedule.h).
void run_update_task(AppHandle& app, std::stop_token stop);

// One check with its download; returns when it has ended. Refused in local mode (then
// only announced), skipped at once while a check, download or installation runs or an
// update is ready. `stop` ends its transfers (when the state goes).
void check_and_download_update(AppHandle& app, std::stop_token stop);

// The effective `UPDATE_CHANNEL`: its environment value, else the stored one; empty when
// absent (Automatic).
std::string read_update_channel_choice(AppState& state);
core::update::UpdateChannel resolve_update_channel(AppState& state);

// Installs the ready update and restarts the program. Refused, with the sentence for the
// user, while an import, a scan review, a report, a workspace restore, a share import, an
// export or a model download runs (tested in that order, each under its own lock), when
// no update is ready, or when writing the new program failed (the update then stays
// ready). On success the restart hook has been asked to restart.
std::expected<void, std::string> install_pending_update(AppHandle& app);

}  // namespace lumivane::app
