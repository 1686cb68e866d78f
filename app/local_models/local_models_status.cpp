/*
 * Builds the status of the local models that the page shows, and keeps the measured size of their
 * folder up to date. `build_local_models_status` gathers the store, the hardware, the chosen
 * assistant and a snapshot of the download jobs, and `build_pack_rows` turns these into one row
 * for each pack of the catalogue. The rows take all they need as arguments and do not touch the
 * application's state. The folder's size is read from a cache, so code that changes the files has
 * to call `remeasure_models_folder` before a status is built.
 */
#include "app/local_models/local_models_status.h"

#include <algorithm>

#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/local/install.h"
#include "core/local/pack_choice.h"
#include "core/net/policy.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

namespace local_core = core::local;

std::vector<std::string> sorted_download_hosts() {
  std::vector<std::string> hosts;
  // Copied into strings and sorted, so that the page's list does not depend on the order in which
  // the hosts are declared.
  for (std::string_view host : core::net::builtin_download_hosts().download)
    hosts.emplace_back(host);
  std::sort(hosts.begin(), hosts.end());
  return hosts;
}

}  // namespace

std::uint64_t pack_download_bytes(const core::local::Pack& pack,
                                  const core::local::Catalog& catalog, std::string_view platform) {
  std::uint64_t total = 0;
  // A file that the pack uses more than once counts once. One without a known size adds nothing,
  // so sizes of 100, unknown and 50 give 150, and the total may be below what is really fetched.
  for (const core::local::FileEntry& f : core::local::unique_pack_files(pack, catalog, platform)) {
    total += f.bytes.value_or(0);
  }
  return total;
}

std::vector<local::PackStatus> build_pack_rows(
    const local_core::Catalog& catalog, const local_core::ModelStore& store,
    const local_core::HardwareProbe& probe, std::optional<std::string_view> chosen,
    const std::map<std::string, local::DownloadJob>& jobs) {
  // Looked up once for all rows. Either may be null, and then no pack of that kind is marked as
  // recommended.
  const local_core::Pack* recommended_assistant =
      local_core::find_recommended_pack(catalog, probe, local_core::PackKind::assistant);
  const local_core::Pack* recommended_segmentation =
      local_core::find_recommended_pack(catalog, probe, local_core::PackKind::segmentation);

  std::vector<local::PackStatus> rows;
  rows.reserve(catalog.packs.size());
  for (const local_core::Pack& pack : catalog.packs) {
    local::PackStatus row;
    // Read from the store for each row, so it tells what is on the disk, whatever the pack's
    // download entry says.
    const local_core::PackState state = local_core::pack_state(store, pack, catalog);
    row.id = pack.id;
    row.kind = pack.kind;
    row.name = pack.name;
    row.maker = pack.maker;
    row.summary = pack.summary;
    row.speed = pack.speed;
    row.licence = pack.licence;
    row.downloadBytes = pack_download_bytes(pack, catalog, store.platform);
    row.remainingBytes = local_core::remaining_bytes(store, pack, catalog);
    row.ramBytes = pack.ramBytes;
    // Every kind other than segmentation is compared with the recommended assistant, so a new kind
    // would need a case of its own here.
    const local_core::Pack* recommended = pack.kind == local_core::PackKind::segmentation
                                              ? recommended_segmentation
                                              : recommended_assistant;
    row.recommended = recommended != nullptr && recommended->id == pack.id;
    // A pack's need is at most that of the catalogue's largest model, far below 2^64.
    row.fits = probe.totalMemoryBytes >= pack.ramBytes + kMemoryHeadroom;
    row.supported = local_core::pack_supported(pack, catalog, store.platform);
    row.downloadRefusal = local_core::download_refusal(pack, catalog, store.platform);
    row.state = state.state;
    // The byte count is passed on for a partial pack alone; in any other state the row shows 0.
    row.partialBytes = state.state == local::PackInstallState::partial ? state.bytes : 0;
    // All three must hold: without a chosen pack no row is in use, and a chosen one whose files
    // are not fully installed is not shown as in use either.
    row.inUse = pack.kind == local_core::PackKind::assistant && chosen == pack.id &&
                state.state == local::PackInstallState::installed;
    // Ended jobs are shown as well as running ones. A job whose pack is not in the catalogue gets
    // no row.
    if (auto job = jobs.find(pack.id); job != jobs.end()) row.job = job->second;
    rows.push_back(std::move(row));
  }
  local::order_pack_rows(rows);
  return rows;
}

local::LocalModelsStatus build_local_models_status(AppState& state) {
  LocalRuntimeSlot& runtime = *state.local_runtime;
  // Resolved once, so that the rows, the free disk space and the used bytes all speak of the same
  // folder.
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  const local_core::HardwareProbe probe = runtime.hardware.get(store.modelsDir);
  // An unset setting is passed on as an empty one. The selection may answer null, which becomes
  // "none chosen" for the rows.
  const std::string setting = effective_plain_setting(state, "LOCAL_ASSISTANT").value_or("");
  const local_core::Pack* chosen =
      local_core::select_local_assistant_pack(*runtime.catalog, store, setting);

  local::LocalModelsStatus status;
  // The chosen id is a view into the catalogue's pack, which outlasts the call. The snapshot is a
  // copy taken once, so all rows show the jobs as of one moment and no lock is held while the
  // store is read.
  status.packs = build_pack_rows(
      *runtime.catalog, store, probe,
      chosen != nullptr ? std::optional<std::string_view>(chosen->id) : std::nullopt,
      runtime.download_jobs.snapshot());
  status.hardware = {local_core::hardware_summary(probe), probe.totalMemoryBytes,
                     probe.freeDiskBytes, probe.platform};
  status.usedBytes = runtime.models_bytes.cached(store.modelsDir);
  // A folder's name may hold bytes that are not valid UTF-8, which the text sent to the page must
  // not.
  status.modelsDir = text::clean_utf8(store.modelsDir.native());
  status.hosts = sorted_download_hosts();
  status.refused = core::net::network_refusals();
  status.localOnly = core::net::local_mode_on();
  return status;
}

void recover_model_installs(AppState& state) {
  local_core::recover_part_folders(local_core::resolve_models_location(state.data_dir));
}

void measure_models_folder_later(AppState& state) {
  (void)state.local_runtime->models_bytes.cached(
      local_core::resolve_models_location(state.data_dir).modelsDir);
}

// The download, delete and verify tasks call this inside `run_blocking`, after their file work and
// before they report; a new caller should keep to both.
void remeasure_models_folder(AppState& state) {
  state.local_runtime->models_bytes.refresh(
      local_core::resolve_models_location(state.data_dir).modelsDir);
}

}  // namespace lumivane::app
