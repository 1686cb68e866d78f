/*
 * Turns the updater's state into the status record the page sees, and serves the page's commands.
 * Status reads and events share build_update_status, so an answer and an event are put together by
 * the same rules. The check and the channel change run on a blocking thread and are awaited, and
 * the status they answer is built afterwards. A channel change stores the setting first, then
 * makes older checks stale, then starts a new one.
 */
#include "app/update/updater_commands.h"

#include <ctime>
#include <mutex>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/settings/settings.h"
#include "app/update/updater.h"
#include "core/net/policy.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"
#include "protocol/version.h"

namespace lumivane::app {

namespace {

using events::UpdatePhase;

constexpr std::string_view kChooseChannel = "Choose Stable or Beta.";

bool updates_on(AppState& state) {
  return !updates_off_reason(state.updates->config).has_value();
}

}  // namespace

// 86400 gives "1970-01-02T00:00:00Z". That form takes 20 characters and a terminator, so it fits
// the buffer; strftime answers 0 for a text that does not.
std::string format_last_checked(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  char text[32];
  if (gmtime_r(&t, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "1970-01-01T00:00:00Z";
  }
  return text;
}

events::UpdateStatus build_update_status(AppState& state) {
  const auto off = updates_off_reason(state.updates->config);
  Updates& updates = state.updates->updates;
  // Held to the end, so the fields belong to one moment. The settings are read under it too, so
  // that path must not lock this mutex, which is not recursive.
  std::lock_guard lock(updates.mutex);
  events::UpdateStatus status;
  if (off) {
    status.phase = UpdatePhase::off;
  } else if (updates.pending) {
    status.phase = UpdatePhase::ready;
  } else {
    status.phase = updates.phase.value_or(UpdatePhase::idle);
  }
  status.version = std::string(kVersion);
  status.offReason = off;
  status.channel = std::string(core::update::channel_text(resolve_update_channel(state)));
  status.channelChoice = read_update_channel_choice(state);
  if (updates.pending) {
    status.updateVersion = updates.pending->release.version;
  } else {
    status.updateVersion = updates.downloading_version;
  }
  status.progress = updates.progress;
  if (updates.last_checked) status.lastChecked = format_last_checked(*updates.last_checked);
  status.localOnly = core::net::local_mode_on();
  return status;
}

void emit_update_status(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  app.emit(
      events::serialize_update_status_event(events::kUpdaterStatus, build_update_status(*state)));
}

std::expected<events::UpdateStatus, std::string> updater_status(AppHandle& app) {
  auto state = ready_state(app, "updater_status");
  if (!state) return std::unexpected(std::move(state.error()));
  return build_update_status(**state);
}

core::runtime::Task<std::expected<events::UpdateStatus, std::string>> updater_check(
    AppHandle& app) {
  auto state = ready_state(app, "updater_check");
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (updates_on(**state)) {
    // The program's end stops the check's transfers.
    auto check = core::runtime::run_blocking([&app, stop = (*state)->command_tasks.stop_token()] {
      check_and_download_update(app, stop);
    });
    // Waits for the download as well. An error here means the job itself broke down; a failed
    // check is answered as a status with the failed phase.
    auto checked = co_await check;
    if (!checked) co_return std::unexpected(std::move(checked.error()));
  }
  co_return build_update_status(**state);
}

std::expected<void, std::string> updater_install(AppHandle& app) {
  return install_pending_update(app);
}

core::runtime::Task<std::expected<events::UpdateStatus, std::string>> updater_set_channel(
    AppHandle& app, std::string channel) {
  // The match is exact, so "Beta" is refused before anything is stored.
  if (channel != "" && channel != "stable" && channel != "beta") {
    co_return std::unexpected(std::string(kChooseChannel));
  }
  auto found = ready_state(app, "updater_set_channel");
  if (!found) co_return std::unexpected(std::move(found.error()));
  AppState& state = **found;
  // Capturing by reference works because the coroutine awaits the job, and `channel`, taken by
  // value, lives in its frame until then.
  auto change = core::runtime::run_blocking([&]() -> std::expected<void, std::string> {
    // Stored before the generation moves: a check that notes the new generation also reads the new
    // choice. An empty choice is passed as no value.
    auto stored =
        store_setting(state, "UPDATE_CHANNEL",
                      channel.empty() ? std::nullopt : std::optional<std::string_view>(channel));
    if (!stored) return std::unexpected(std::move(stored.error().message));
    Updates& updates = state.updates->updates;
    {
      std::lock_guard lock(updates.mutex);
      if (updates.phase != UpdatePhase::installing) {
        // The new number makes a running check drop its outcome, and clearing the phase lets the
        // new check start beside it.
        ++updates.generation;
        updates.phase.reset();
        updates.pending.reset();
        updates.downloading_version.reset();
        updates.progress.reset();
        updates.last_checked.reset();
      }
    }
    // Called after the lock is released, since the check takes the same mutex.
    if (updates_on(state)) check_and_download_update(app, state.command_tasks.stop_token());
    return {};
  });
  auto changed = co_await change;
  // The outer error is the job's own breakdown, the inner one a setting that could not be stored.
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  if (!*changed) co_return std::unexpected(std::move(changed->error()));
  co_return build_update_status(state);
}

}  // namespace lumivane::app
