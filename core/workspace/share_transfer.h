#pragma once

// The workspace as a share file: the archive of the chosen studies built in memory,
// sealed (share_file.h) and written to the target; and a share file opened with its key
// and restored like an archive.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "core/workspace/workspace_archive.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::workspace {

struct SharedArchive {
  ArchiveCounts counts;
  std::string key;  // the share file's key text: a secret, for the user's eyes only
};

// Nothing is written before the file is sealed; then it goes to a fresh partial file
// beside the target, is flushed and renamed over it (a failure removes the partial file).
// Failures: those of `prepare_workspace_archive` and `write_workspace_archive`, the
// sealing's, and "Storage error: ...".
std::expected<SharedArchive, std::string> export_share_file(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::filesystem::path& target, const std::optional<std::vector<std::string>>& studies);

// Reads the file whole ("Storage error: ..."), opens it with `key` (its sentences), then
// restores the archive as `restore_archive` does, without copying it.
std::expected<lumivane::dicom::ImportResult, std::string> import_share_file(
    core::library::StudyLibrary& library, const std::filesystem::path& path, std::string_view key,
    std::mutex& workspace_writes);

}  // namespace lumivane::core::workspace
