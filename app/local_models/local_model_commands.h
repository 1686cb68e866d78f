#pragma once

// The commands through which the page sees and manages the local model packs: the
// status, starting and cancelling a pack's download, choosing the assistant pack,
// deleting and verifying a pack. The warm-up and the import have files of their own.

#include <expected>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/runtime/task.h"
#include "protocol/local/status.h"

namespace lumivane::app {

// Fills the updater's guard of the download jobs, so that no installation, which ends the
// program, cuts off a download or the install that follows it.
void install_model_download_guard(AppState& state);

local::LocalModelsStatus local_models_get(AppState& state);
// Starts the pack's download job and answers at once; the job reports through events.
std::expected<void, std::string> local_model_download(AppHandle& app, AppState& state,
                                                      std::string packId);
// Asks the pack's job to stop; nothing when it has none.
void local_model_cancel(AppState& state, std::string packId);
core::runtime::Task<std::expected<local::LocalModelsStatus, std::string>> local_model_use(
    AppHandle& app, std::string packId);
core::runtime::Task<std::expected<local::LocalModelsStatus, std::string>> local_model_delete(
    AppHandle& app, std::string packId);
// The names of the files that no longer matched their checksum and were deleted.
core::runtime::Task<std::expected<std::vector<std::string>, std::string>> local_model_verify(
    AppHandle& app, std::string packId);

}  // namespace lumivane::app
