#pragma once

// The workspace archive as this program writes it: a ZIP of stored entries, all dated
// 1980-01-01 00:00:00, in this order: the manifest "lumivane-workspace.json", each image
// as "dicom/<hash>.dcm" byte for byte as the library keeps it, "attribution/<id>.txt"
// for each example study among the chosen ones, and "RESEARCH-USE.txt".
//
// Writing runs in two steps, so that a backup to a file and a share file built in
// memory write the same bytes: `prepare_workspace_archive` chooses the images, restricts
// the saved workspace, writes the manifest and runs the restore's own checks and limits
// on the result (a backup that succeeds restores); `write_workspace_archive` then reads
// each image, checks it against its record and writes the entries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/zip_writer.h"
#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "protocol/workspace/archive_file_record.h"

namespace lumivane::core::workspace {

struct PreparedArchive {
  std::vector<::lumivane::workspace::FileRecord> records;  // one per image, in archive order
  std::string manifest;                                    // compact JSON
  // Entry name and text of each attribution entry, in order.
  std::vector<std::pair<std::string, std::string>> attributions;
  std::uint64_t studies = 0;  // chosen studies that the library holds
};

struct ArchiveCounts {
  std::uint64_t images = 0;
  std::uint64_t studies = 0;
};

// Chooses what the archive holds: every study, or those of `studies` (each must be in
// the library; an empty list chooses none), each image once by SOP instance UID in
// study, series and image order. Refuses, in this order: "That study is not in the
// library.", "A workspace file can hold at most 2,000 images. Choose fewer studies.",
// the workspace load's failure, "Invalid data: ..." (the manifest would not read back),
// "Workspace notes and annotations exceed the 10 MiB backup limit.", "Could not include
// the example license. Try again.", then what the restore would refuse: the workspace
// check's sentence, the missing-reference sentence, "Workspace archive exceeds the
// library size limit." and the library-room sentence (images beyond 768 MiB).
std::expected<PreparedArchive, std::string> prepare_workspace_archive(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::optional<std::vector<std::string>>& studies);

// Writes the prepared archive and finishes it. Failures: the image read's own text,
// "A stored image does not match the library record. Nothing was saved.", "The
// workspace file could not be written: " and the ZIP writer's text, or "Storage error:
// ..." when the output fails under an entry's bytes.
std::expected<void, std::string> write_workspace_archive(const core::library::StudyLibrary& library,
                                                         const PreparedArchive& prepared,
                                                         core::archive::ZipOutput& out);

// The backup to a file: written to a fresh, exclusive "<target>.<random>.part" beside
// the target, flushed, and renamed over the target; any failure removes the partial
// file and leaves the target as it was ("Storage error: ..." for the file itself).
std::expected<ArchiveCounts, std::string> backup_workspace_archive(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::filesystem::path& target, const std::optional<std::vector<std::string>>& studies);

// Opens a fresh partial file beside `target` (never one that exists), for writing;
// answers its descriptor and path, or "Storage error: ...".
std::expected<std::pair<int, std::filesystem::path>, std::string> create_part_file(
    const std::filesystem::path& target);

}  // namespace lumivane::core::workspace
