#pragma once

// The page's view of the updater: the status record (also the payload of the
// "updater-status" event) and the four updater commands.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

// The status now: "off" without updates, else "ready" while an update is ready, else the
// stored phase ("idle" when not set); the version of the ready or downloading update;
// the progress of a download; the last completed check in UTC; the channel and choice;
// whether local mode is on. Built under the lock of `Updates`.
events::UpdateStatus build_update_status(AppState& state);

// Emits "updater-status" with the status now. Never call it with the lock held.
void emit_update_status(AppHandle& app);

// `lastChecked` of the status: "%Y-%m-%dT%H:%M:%SZ" in UTC, the Unix epoch for a time
// the calendar cannot hold.
std::string format_last_checked(std::int64_t unix_seconds);

std::expected<events::UpdateStatus, std::string> updater_status(AppHandle& app);

// Runs a check (with its download) when the build has updates on, then answers the status.
core::runtime::Task<std::expected<events::UpdateStatus, std::string>> updater_check(AppHandle& app);

// Installs the ready update; fails with the installation's refusal.
std::expected<void, std::string> updater_install(AppHandle& app);

// Stores the channel choice ("", "stable" or "beta", exactly; anything else fails with
// "Choose Stable or Beta."), resets the updater unless it is installing, runs a check on
// the new channel when updates are on, and answers the status.
core::runtime::Task<std::expected<events::UpdateStatus, std::string>> updater_set_channel(
    AppHandle& app, std::string channel);

}  // namespace lumivane::app
