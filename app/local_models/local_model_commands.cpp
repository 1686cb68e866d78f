/*
 * Answers the page's commands on model packs by joining the catalogue, the settings, the servers
 * and the download jobs. The quick commands get the state from their caller; the tasks first find
 * state and pack through `find_target`, then do their file and server work in `run_blocking`.
 * Commands that change something finish that work before they emit `kAiSetupChanged` and build
 * their answer, so that both reflect the change. The pack found in the catalogue is borrowed, not
 * copied, for the whole of a command.
 */
#include "app/local_models/local_model_commands.h"

#include <utility>

#include "app/base/command_spec.h"
#include "app/local_models/download_job.h"
#include "app/local_models/local_models_status.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "app/update/update_slot.h"
#include "core/local/hardware.h"
#include "core/local/local_servers.h"
#include "core/local/pack_job.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace {

namespace local_core = core::local;

constexpr std::string_view kUnknownModel = "Unknown model.";

const local_core::Pack* find_pack(AppState& state, const std::string& id) {
  return local_core::find_pack(*state.local_runtime->catalog, id);
}

// Both members are borrowed: the pack is the catalogue's own, so a target is good only while the
// state and its catalogue stay in place. The tasks keep using them after they have been suspended.
struct Target {
  AppState& state;
  const local_core::Pack& pack;
};

// The state and the catalogue's pack of a task's call, or its rejection.
std::expected<Target, std::string> find_target(AppHandle& app, std::string_view command,
                                               const std::string& pack_id) {
  auto ready = ready_state(app, command);
  if (!ready) return std::unexpected(std::move(ready.error()));
  const local_core::Pack* pack = find_pack(**ready, pack_id);
  if (pack == nullptr) return std::unexpected(std::string(kUnknownModel));
  return Target{**ready, *pack};
}

// "a" and "b" give "a, b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

void install_model_download_guard(AppState& state) {
  // Captures nothing and asks the jobs each time it is called, so the answer is that of the moment
  // and not of the time of installing the guard.
  state.updates->guards.model_download_running = [](AppState& s) {
    return s.local_runtime->download_jobs.any_running();
  };
}

local::LocalModelsStatus local_models_get(AppState& state) {
  return build_local_models_status(state);
}

std::expected<void, std::string> local_model_download(AppHandle& app, AppState& state,
                                                      std::string packId) {
  const local_core::Pack* pack = find_pack(state, packId);
  if (pack == nullptr) return std::unexpected(std::string(kUnknownModel));
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  // The entry counts as running from here on, and the end of the job is what clears it. Once the
  // claim is given, the job must therefore be started, with no early return in between.
  auto stop = state.local_runtime->download_jobs.start(
      pack->id, pack_download_bytes(*pack, *state.local_runtime->catalog, store.platform));
  if (!stop) return std::unexpected(std::string("This model is already downloading."));
  start_download_job(app, state, *pack, std::move(*stop));
  return {};
}

void local_model_cancel(AppState& state, std::string packId) {
  // The id is not looked up in the catalogue: an unknown one finds no entry and changes nothing.
  state.local_runtime->download_jobs.cancel(packId);
}

core::runtime::Task<std::expected<local::LocalModelsStatus, std::string>> local_model_use(
    AppHandle& app, std::string packId) {
  auto target = find_target(app, "local_model_use", packId);
  if (!target) co_return std::unexpected(std::move(target.error()));
  AppState& state = target->state;
  const local_core::Pack* pack = &target->pack;
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  // Judged by the files in the store, not by the download entry, so a pack installed in an earlier
  // run counts and a partial one does not.
  if (pack->kind != local_core::PackKind::assistant ||
      local_core::pack_state(store, *pack, *state.local_runtime->catalog).state !=
          local::PackInstallState::installed) {
    co_return std::unexpected(std::string("Download this model first."));
  }
  // Stored before the server is stopped: a failure here leaves the running assistant alone, and a
  // request that comes in between cannot start the former pack again.
  if (auto stored = store_setting(state, "LOCAL_ASSISTANT", pack->id); !stored) {
    co_return std::unexpected(std::move(stored.error().message));
  }
  // The next assistant request starts the chosen pack.
  auto stopping = core::runtime::run_blocking([&state] {
    local_core::force_stop_local_server(state.local_runtime->servers,
                                        local_core::PackKind::assistant);
  });
  (void)co_await stopping;
  app.emit(events::make_event(events::kAiSetupChanged));
  co_return build_local_models_status(state);
}

core::runtime::Task<std::expected<local::LocalModelsStatus, std::string>> local_model_delete(
    AppHandle& app, std::string packId) {
  auto target = find_target(app, "local_model_delete", packId);
  if (!target) co_return std::unexpected(std::move(target.error()));
  AppState& state = target->state;
  const local_core::Pack* pack = &target->pack;
  // A cancelled download still counts as running until its task has recorded its end, so a delete
  // right after a cancel can be turned away here.
  if (state.local_runtime->download_jobs.running(pack->id)) {
    co_return std::unexpected(std::string("Cancel the download first."));
  }
  auto deleting = core::runtime::run_blocking([&state, pack] {
    LocalRuntimeSlot& runtime = *state.local_runtime;
    // Stops the server only when it runs this very pack, and before its files go: deleting one
    // assistant leaves another that is running at work.
    if (local_core::running_pack_id(runtime.servers, pack->kind) == pack->id) {
      local_core::force_stop_local_server(runtime.servers, pack->kind);
    }
    local_core::delete_pack_files(local_core::resolve_models_location(state.data_dir),
                                  *runtime.catalog, *pack);
    remeasure_models_folder(state);
  });
  // When the deletion failed, the download entry and the chosen assistant stay as they were.
  if (auto deleted = co_await deleting; !deleted) co_return std::unexpected(std::move(deleted.error()));
  // Otherwise the status would go on showing the ended download of a pack that is gone.
  state.local_runtime->download_jobs.remove_ended(pack->id);
  // An unset setting equals no id, and another pack's id is kept; only a choice of the deleted
  // pack is cleared.
  if (effective_plain_setting(state, "LOCAL_ASSISTANT") == pack->id) {
    if (auto cleared = store_setting(state, "LOCAL_ASSISTANT", std::nullopt); !cleared) {
      co_return std::unexpected(std::move(cleared.error().message));
    }
  }
  app.emit(events::make_event(events::kAiSetupChanged));
  co_return build_local_models_status(state);
}

core::runtime::Task<std::expected<std::vector<std::string>, std::string>> local_model_verify(
    AppHandle& app, std::string packId) {
  auto target = find_target(app, "local_model_verify", packId);
  if (!target) co_return std::unexpected(std::move(target.error()));
  AppState& state = target->state;
  const local_core::Pack* pack = &target->pack;
  auto checking = core::runtime::run_blocking([&app, &state, pack] {
    const std::atomic<bool> never{false};  // a verification is not cancelled
    auto checked = local_core::verify_pack_files(
        local_core::resolve_models_location(state.data_dir), *state.local_runtime->catalog, *pack,
        never, [&](const std::string& name) {
          // Built anew for each file and sent straight to the page. It is not recorded in the
          // download jobs, so a status read meanwhile does not show the verification.
          local::DownloadJob job;
          job.phase = local::DownloadPhase::verifying;
          job.detail = name;
          emit_local_models_progress(app, pack->id, job);
        });
    // Files that did not match have been deleted, so the size is taken again before the result is
    // looked at.
    remeasure_models_folder(state);
    return checked;
  });
  auto ran = co_await checking;
  // The outer result tells whether the blocking call ran through, the inner one whether the check
  // itself could be made. Mismatched files are neither kind of error.
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  const std::vector<std::string> failed = std::move((*ran)->mismatched);

  local::DownloadJob job;
  if (failed.empty()) {
    job.phase = local::DownloadPhase::done;
    job.detail = "Every file matches its SHA-256 checksum.";
  } else {
    job.phase = local::DownloadPhase::failed;
    // With two bad files the text begins "a.bin, b.bin did not match its checksum".
    job.error = join(failed) +
                " did not match its checksum and was deleted. Press Download to fetch it again.";
  }
  emit_local_models_progress(app, pack->id, job);
  app.emit(events::make_event(events::kAiSetupChanged));
  // Mismatches are a normal answer: an empty list means that every file matched.
  co_return failed;
}

}  // namespace lumivane::app
