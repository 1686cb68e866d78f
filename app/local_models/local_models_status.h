#pragma once

// The status of the local models as the page shows it: the computer, one row per
// catalogue pack with its install state, fit, recommendation and download job, the
// space the models take, where they live and what the network policy allows. It
// answers on the main thread without walking the models folder: the folder's size is
// the last one measured (see folder_bytes_cache.h), and the jobs' lock is held only to
// copy the jobs.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_state.h"
#include "core/local/hardware.h"
#include "protocol/local/status.h"

namespace lumivane::app {

// Total memory must exceed a pack's own need by this much for the pack to fit.
inline constexpr std::uint64_t kMemoryHeadroom = 4'000'000'000;

// The rows of every catalogue pack, sorted for the page. `chosen` is the id of the
// assistant pack in use; `jobs` the download jobs by pack id.
std::vector<local::PackStatus> build_pack_rows(
    const core::local::Catalog& catalog, const core::local::ModelStore& store,
    const core::local::HardwareProbe& probe, std::optional<std::string_view> chosen,
    const std::map<std::string, local::DownloadJob>& jobs);

local::LocalModelsStatus build_local_models_status(AppState& state);

// The bytes a pack's download fetches: each of its files once, for this platform.
std::uint64_t pack_download_bytes(const core::local::Pack& pack,
                                  const core::local::Catalog& catalog, std::string_view platform);

// Tidies the installs that a kill cut short (`recover_part_folders`); setup calls it
// before anything reads or installs a pack.
void recover_model_installs(AppState& state);

// Has the models folder measured in the background, so that the first status knows its
// size; setup calls it.
void measure_models_folder_later(AppState& state);

// Measures the models folder again; the work that changes it calls this, off the main
// thread, before telling the page.
void remeasure_models_folder(AppState& state);

}  // namespace lumivane::app
