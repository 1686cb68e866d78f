#pragma once

// The commands through which the page fills, reads and empties the study library, and
// the save dialog that exports share. They hold no import logic of their own: the import
// is the library's, and these bodies only run it, one at a time, off the main thread.
//
// The import slot (`AppState::import_cancel`) holds the stop flag of the running import:
// an import command fills it before its work starts and empties it when the work has
// ended, before it answers, so one import runs at a time and `cancel_import` reaches it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/runtime/task.h"
#include "protocol/dicom/instance.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

// The names of the commands whose bodies name themselves (in the rejection of a call made
// before setup); the command table lists them under the same names.
inline constexpr std::string_view kImportPathsCommand = "import_paths";
inline constexpr std::string_view kOpenSampleCommand = "open_sample";
inline constexpr std::string_view kRemoveStudyCommand = "remove_study";

// The native save dialog titled `title` ("Save export" for an export), with
// `suggested_name` filled in, of `kind`; answers the chosen path, or none when the user
// cancels. The awaiting task holds no thread while the dialog is open.
inline constexpr std::string_view kExportDialogTitle = "Save export";
core::runtime::answer_of<std::optional<std::filesystem::path>> pick_save_path(
    AppHandle& app, std::string suggested_name, DialogKind kind = DialogKind::export_files,
    std::string title = std::string(kExportDialogTitle));

// ---- commands --------------------------------------------------------------------------
//
// The tasks that take only the handle reach the state through it; called before setup
// has registered it, they are rejected as the dispatcher rejects a body that takes the
// state (`ready_state`), and nothing runs.

// The library's studies in its order.
std::vector<dicom::StudySummary> list_studies(AppState& state);
// The image's tag rows in their stored order; "That image is not in the library."
std::expected<std::vector<dicom::TagRow>, std::string> instance_tags(AppState& state,
                                                                     std::string sopUid);
// Sets the running import's stop flag; with none running nothing changes.
void cancel_import(AppState& state);
// Several files ("Import DICOM files or ZIP archives") or folders ("Import a DICOM
// folder"); the chosen paths as text, none when cancelled.
core::runtime::Task<std::vector<std::string>> pick_paths(AppHandle& app, bool folder);
// Imports files, folders and ZIP archives; "An import is already running." while one
// runs, else the import's own failures.
core::runtime::Task<std::expected<dicom::ImportSummary, std::string>> import_paths(
    AppHandle& app, std::vector<std::string> paths);
// Imports an example study, as `import_paths` does.
core::runtime::Task<std::expected<dicom::ImportSummary, std::string>> open_sample(AppHandle& app,
                                                                                  std::string id);
// Removes a study with its cached thumbnails and frames.
core::runtime::Task<std::expected<void, std::string>> remove_study(AppHandle& app, std::string id);

// ---- the work behind them, on the blocking pool ------------------------------------------

// Forgets the cached thumbnails of the study's series and the cached frames of its
// images.
void evict_study_caches(AppState& state, const dicom::StudySummary& study);
// Evicts the study's caches, deletes it from the library, and evicts them again: a
// thumbnail or frame that a request rendered meanwhile from the study must not outlive
// it. A study that is not in the library is still handed to the delete.
std::expected<void, std::string> remove_study_now(AppState& state, std::string_view id);

}  // namespace lumivane::app
