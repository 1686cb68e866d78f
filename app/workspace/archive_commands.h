#pragma once

// The commands that save the workspace with its images to a file and bring it back:
// each asks for the file in a native dialog (a cancel answers null and touches nothing),
// then runs its work on the blocking pool and answers its result or its failure text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

struct AppState;

inline constexpr std::string_view kWorkspaceBackupName = "lumivane-workspace.lumivane.zip";
inline constexpr std::string_view kShareFileName = "lumivane-workspace.lumivane.enc";
inline constexpr std::string_view kWorkspaceFilter = "Lumivane workspace";

// Fills the updater's guards of these jobs, so that no installation, which ends the
// program, cuts one off while it runs.
void install_archive_job_guards(AppState& state);

// The open dialog with `title` and one filter "Lumivane workspace" of `extensions`;
// answers the chosen file, or none when the user cancels.
core::runtime::answer_of<std::optional<std::filesystem::path>> pick_workspace_file(
    AppHandle& app, std::string title, std::vector<std::string> extensions);

// Backs up the chosen studies (all when `studies` is none) to the file chosen in the save
// dialog; answers the counts with `key` null.
core::runtime::Task<std::expected<std::optional<dicom::ExportResult>, std::string>>
workspace_backup(AppHandle& app, std::optional<std::vector<std::string>> studies);

// Restores the archive or annotation file chosen in the open dialog. One restore runs at
// a time and never beside an import: "An import is already running." otherwise.
core::runtime::Task<std::expected<std::optional<dicom::ImportResult>, std::string>>
workspace_restore(AppHandle& app);

// Seals the chosen studies into a share file chosen in the save dialog; answers the
// counts and the file's key, which leaves the back end only in this answer.
core::runtime::Task<std::expected<std::optional<dicom::ExportResult>, std::string>> share_export(
    AppHandle& app, std::optional<std::vector<std::string>> studies);

// Opens the share file chosen in the open dialog with `key` (checked only once a file is
// chosen) and restores it, one restore at a time as `workspace_restore`.
core::runtime::Task<std::expected<std::optional<dicom::ImportResult>, std::string>> share_import(
    AppHandle& app, std::string key);

}  // namespace lumivane::app
