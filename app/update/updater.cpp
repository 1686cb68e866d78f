/*
 * Carries an update from the feed to the running program in two stages. A check asks the feed of
 * the chosen channel, downloads a newer package and parks it in memory; an installation later
 * takes it from there, writes the new executable and restarts. Both stages meet in `Updates`,
 * whose mutex covers short reads and writes of its fields and is free during network and file
 * work. The phase keeps checks and installations apart, and a generation number noted at the start
 * of a check tells whether its outcome still counts.
 */
#include "app/update/updater.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/report/report_slot.h"
#include "app/settings/settings.h"
#include "app/update/updater_commands.h"
#include "core/net/clients.h"
#include "core/net/url.h"
#include "core/update/install.h"
#include "protocol/text/white_space.h"
#include "protocol/version.h"

namespace lumivane::app {

namespace {

using events::UpdatePhase;
using Lock = std::lock_guard<std::mutex>;

constexpr std::string_view kChannelSetting = "UPDATE_CHANNEL";
// The request time-out of the feed and the package: the longest wait for their next bytes.
constexpr std::chrono::seconds kRequestTimeout{60};
// Progress is stored with each sized chunk but announced at most this often, so a fast download
// does not flood the page with events.
constexpr std::chrono::milliseconds kProgressAnnounceInterval{500};

constexpr std::string_view kImportRunning =
    "An import is running. Let it finish, then choose Restart to update.";
constexpr std::string_view kReviewRunning =
    "A scan review is running: pause it or let it finish, then restart to update.";
constexpr std::string_view kReportRunning =
    "A report is being written. Let it finish, then choose Restart to update.";
// An installation ends the program, which would leave these jobs' files half written.
constexpr std::string_view kRestoreRunning =
    "A workspace restore is running. Let it finish, then choose Restart to update.";
constexpr std::string_view kShareImportRunning =
    "A share file is being opened. Let it finish, then choose Restart to update.";
constexpr std::string_view kExportRunning =
    "An export is being written. Let it finish, then choose Restart to update.";
constexpr std::string_view kModelDownloadRunning =
    "A model is downloading. Let it finish or cancel it, then choose Restart to update.";
constexpr std::string_view kNothingReady = "No update is ready.";

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::unexpected<std::string> refusal(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::expected<core::net::HttpClient, std::string> update_client(const UpdateConfig& config) {
  core::net::HttpClientBuilder builder =
      core::net::http_client_builder_for(core::net::NetPurpose::UpdateChecks);
  builder.https_only().read_timeout(kRequestTimeout);
  if (config.ca_bundle) builder.ca_bundle(*config.ca_bundle);
  return builder.build();
}

// What one fetch found: a verified package, nothing to install (none), or why it failed.
using FetchOutcome = std::expected<std::optional<PendingUpdate>, std::string>;

// Prepares the address, the key and the client before the first request, so a bad configuration
// fails without traffic. It moves the phase to downloading itself but leaves the final phase to
// check_and_download_update, which tells an error, an empty optional and a package apart.
// `Updates` is written only while `generation` is still the current one.
FetchOutcome fetch_update(AppHandle& app, AppState& state, std::uint64_t generation,
                          std::stop_token stop) {
  const UpdateConfig& config = state.updates->config;
  Updates& updates = state.updates->updates;
  const std::string feed =
      core::update::feed_address(config.feed_base, resolve_update_channel(state));
  if (!core::net::parse_url(feed)) return refusal("The update feed address is not a valid URL.");
  auto key = core::update::read_public_key(config.pubkey);
  if (!key) return std::unexpected(std::move(key.error().message));
  auto client = update_client(config);
  if (!client) return std::unexpected(std::move(client.error()));

  auto answer = core::update::check_feed(*client, feed, kVersion, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const auto* none = std::get_if<core::update::NoUpdate>(&*answer)) {
    // These reasons differ only in the log line: like any other `NoUpdate` they end as an empty
    // optional, which the caller turns into upToDate.
    if (none->why == core::update::NoUpdate::Why::nothing_published) {
      log_line("update check: nothing published on this channel yet");
    } else if (none->why == core::update::NoUpdate::Why::nothing_for_platform) {
      log_line("update check: the release on this channel has nothing for this platform");
    }
    return std::optional<PendingUpdate>();
  }
  core::update::Release release = std::get<core::update::Release>(std::move(*answer));
  {
    Lock lock(updates.mutex);
    // The empty optional does not mean up to date here: the caller compares the generation again,
    // finds it moved and drops the outcome. Returning now saves the download for a check that no
    // longer counts.
    if (updates.generation != generation) return std::optional<PendingUpdate>();
    updates.phase = UpdatePhase::downloading;
    // Stays set when the download succeeds: once an installation has taken `pending` out,
    // build_update_status still finds the version here.
    updates.downloading_version = release.version;
    updates.progress = 0.0;
  }
  emit_update_status(app);

  // Counting from here holds the first progress event back for at least 500 ms; the start of the
  // download has just been announced.
  auto last_announcement = std::chrono::steady_clock::now();
  const core::update::ChunkCallback on_chunk = [&](std::uint64_t received, std::uint64_t length) {
    // Without a length there is no fraction to compute, and the progress stays at the 0.0 set
    // above.
    if (length == 0) return;
    bool current = false;
    {
      Lock lock(updates.mutex);
      current = updates.generation == generation;
      if (current) {
        // 30 bytes of 120 give 0.25; 150 received of an announced 100 would give 1.5 and are
        // capped at 1.0.
        updates.progress =
            std::min(static_cast<double>(received) / static_cast<double>(length), 1.0);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // `current` is carried out of the locked block because emit_update_status takes the same
    // mutex. A stale download announces nothing more.
    if (current && now - last_announcement >= kProgressAnnounceInterval) {
      last_announcement = now;
      emit_update_status(app);
    }
  };
  auto bytes = core::update::download_package(*client, release, *key, on_chunk, stop);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PendingUpdate{std::move(release), std::move(*bytes)};
}

// Whether a job that an installation must not cut off runs; each guard is asked on its
// own, and none under the lock of `Updates`.
std::optional<std::string_view> running_job(AppState& state) {
  const InstallGuards& guards = state.updates->guards;
  const auto asks = [&state](const std::function<bool(AppState&)>& guard) {
    // An unset guard counts as not running; calling an empty std::function would throw.
    return guard && guard(state);
  };
  // A restore and a share import run in the import slot: asked first, each is named.
  if (asks(guards.restore_running)) return kRestoreRunning;
  if (asks(guards.share_import_running)) return kShareImportRunning;
  if (state.import_cancel.busy()) return kImportRunning;
  if (asks(guards.scan_review_busy)) return kReviewRunning;
  if (state.report_run->job.busy()) return kReportRunning;
  if (asks(guards.export_running)) return kExportRunning;
  if (asks(guards.model_download_running)) return kModelDownloadRunning;
  return std::nullopt;
}

// Its error texts reach only the log, as install_pending_update gives the user one general
// sentence instead. An unknown executable path is refused before the install call.
std::expected<void, std::string> write_new_program(const UpdateConfig& config,
                                                   const PendingUpdate& update) {
  auto key = core::update::read_public_key(config.pubkey);
  if (!key) return std::unexpected(std::move(key.error().message));
  if (config.executable.empty()) return refusal("The running program is not known.");
  return core::update::install_executable(config.executable, *key, update.release, update.bytes);
}

}  // namespace

// Tests only that a key is present. Whether it can be read shows in fetch_update, where an
// unreadable one ends the check as failed.
bool has_update_signing_key(const UpdateConfig& config) {
  return !text::trim_white_space(config.pubkey).empty();
}

std::optional<std::string> updates_off_reason(const UpdateConfig& config) {
  if (!has_update_signing_key(config)) {
    return "This build has no update signing key, so it does not check for updates. Download "
           "new versions from " +
           config.product_url + ".";
  }
  // With an empty path this test is skipped, so updates stay on and are downloaded;
  // write_new_program then refuses the installation.
  if (!config.executable.empty() && core::update::installed_by_package_manager(config.executable)) {
    return std::string(
        "This copy of Lumivane was installed by the system's package manager, which brings its "
        "updates.");
  }
  return std::nullopt;
}

void start_update_checks(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  if (auto reason = updates_off_reason(state->updates->config)) {
    log_line("updates off: " + *reason);
    return;
  }
  core::runtime::JobGroup& task = state->updates->task;
  // The job follows the group's stop token, captured before the start, and ignores the flag it is
  // handed. `app` is captured by reference and must outlive the job.
  const bool started = task.start_blocking(
      [&app, stop = task.stop_token()](const core::runtime::StopFlag&) { run_update_task(app, stop); });
  if (!started) log_line("updates off: the update checks could not start");
}

void run_update_task(AppHandle& app, std::stop_token stop) {
  AppState* state = app.state();
  if (state == nullptr) return;
  Updates& updates = state->updates->updates;
  core::update::run_update_schedule(
      *state->updates->config.clock,
      [&updates] {
        // A channel change clears `last_checked` from another thread, so the schedule gets a copy
        // made under the lock.
        Lock lock(updates.mutex);
        return updates.last_checked;
      },
      [&app, &stop] { check_and_download_update(app, stop); }, stop);
}

// Claims the updater under the lock, fetches without it, then locks again to store the outcome.
// Failures are not returned: they show as the failed phase and a log line.
void check_and_download_update(AppHandle& app, std::stop_token stop) {
  AppState* state = app.state();
  if (state == nullptr) return;
  Updates& updates = state->updates->updates;
  // In local mode the phase and `last_checked` stay as they were; the event still goes out,
  // carrying the `localOnly` flag.
  if (!core::net::refuse_in_local_mode(core::net::NetPurpose::UpdateChecks)) {
    emit_update_status(app);
    return;
  }
  std::uint64_t generation = 0;
  {
    Lock lock(updates.mutex);
    const auto phase = updates.phase;
    // The test and the change to checking share one lock, so of two callers arriving together only
    // one goes on. After a failed or upToDate check, or with no phase set, a new check may start.
    if (phase == UpdatePhase::checking || phase == UpdatePhase::downloading ||
        phase == UpdatePhase::installing || updates.pending) {
      return;
    }
    updates.phase = UpdatePhase::checking;
    updates.downloading_version.reset();
    updates.progress.reset();
    generation = updates.generation;
  }
  emit_update_status(app);

  FetchOutcome outcome = fetch_update(app, *state, generation, stop);
  // Read after the fetch, so `last_checked` marks the end of the check, download included.
  const std::int64_t now = state->updates->config.clock->unix_seconds();
  std::string line;
  {
    Lock lock(updates.mutex);
    // A channel change meanwhile made this check's outcome stale.
    if (updates.generation != generation) return;
    // A failed check counts as a check too and sets the time.
    updates.last_checked = now;
    updates.progress.reset();
    if (!outcome) {
      line = "update check failed: " + outcome.error();
      updates.phase = UpdatePhase::failed;
      updates.downloading_version.reset();
    } else if (!*outcome) {
      updates.phase = UpdatePhase::upToDate;
      updates.downloading_version.reset();
    } else {
      // The text is built before the release is moved away below, and written to the log only
      // after the lock is released.
      line = "update " + (*outcome)->release.version + " downloaded, waiting for a restart";
      updates.phase = UpdatePhase::ready;
      updates.pending = std::move(**outcome);
    }
  }
  if (!line.empty()) log_line(line);
  emit_update_status(app);
}

std::string read_update_channel_choice(AppState& state) {
  return effective_plain_setting(state, kChannelSetting).value_or("");
}

// Reads the setting anew at each call, so a changed choice applies to the next check without a
// restart.
core::update::UpdateChannel resolve_update_channel(AppState& state) {
  return core::update::resolve_channel(read_update_channel_choice(state), kVersion);
}

// Takes the package out of `Updates`, writes it without holding the lock, and puts it back if that
// fails. On success the phase stays installing, which keeps further checks from starting until the
// program ends.
std::expected<void, std::string> install_pending_update(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return refusal(kNothingReady);
  // Asked before the package is looked for, so a running job is named even when no update is
  // ready.
  if (auto running = running_job(*state)) return refusal(*running);

  UpdateSlot& slot = *state->updates;
  PendingUpdate update;
  {
    Lock lock(slot.updates.mutex);
    if (!slot.updates.pending) return refusal(kNothingReady);
    // Moving the value out leaves the optional engaged, hence the reset. A second call made
    // meanwhile finds nothing pending and is refused.
    update = std::move(*slot.updates.pending);
    slot.updates.pending.reset();
    slot.updates.phase = UpdatePhase::installing;
  }
  emit_update_status(app);

  if (auto written = write_new_program(slot.config, update); !written) {
    log_line("update install failed: " + written.error());
    {
      Lock lock(slot.updates.mutex);
      // Nothing can have filled `pending` in the meantime: the installing phase turns checks away
      // and makes updater_set_channel leave these fields alone.
      slot.updates.pending = std::move(update);
      slot.updates.phase = UpdatePhase::ready;
    }
    emit_update_status(app);
    return std::unexpected("The update could not be installed. Download the new version from " +
                           slot.config.product_url + ".");
  }
  // Comes after the new program is written, so a failed installation leaves the local servers
  // running.
  if (slot.hooks.stop_local_servers) slot.hooks.stop_local_servers(*state);
  // Without a restart hook the program just ends with code 0, and the user starts the new version.
  if (slot.hooks.restart) {
    slot.hooks.restart(app, slot.config.executable);
  } else {
    app.exit(0);
  }
  return {};
}

}  // namespace lumivane::app
