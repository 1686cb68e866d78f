#pragma once

// What an import takes in: the candidates of a selection, gathered from the paths that
// the user picked. Gathering only lists; nothing is read but metadata, so a selection
// that fails here has cost nothing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure/failure.h"

namespace lumivane::core::library {

// The limits of one import, one set for the whole program.
inline constexpr std::uint64_t kMaxImportFiles = 2'000;
inline constexpr std::uint64_t kMaxImportBytes = 536'870'912;      // 512 MiB per import
inline constexpr std::uint64_t kMaxImportFileBytes = 268'435'456;  // 256 MiB per file
// The library's stored bytes and one import's bytes together.
inline constexpr std::uint64_t kLibraryBudgetBytes = 805'306'368;  // 768 MiB
inline constexpr std::string_view kTooManyImportFiles = "Select at most 2,000 files per import.";

// One candidate of a selection.
struct ImportFile {
  // The display name: shown in issues and kept as the image's file name. Valid UTF-8,
  // with '/' between the components below the selected path.
  std::string name;
  // A path on disk, or the file's bytes already in memory.
  std::variant<std::filesystem::path, std::vector<std::uint8_t>> source;
  // The declared size in bytes; for a path, its length when the list was made.
  std::uint64_t size = 0;
};

// Why an import did not run to its end: its kind and one sentence for the user;
// "Cancelled." as `stopped` when the stop flag was seen set.
using ImportFailure = core::Failure;

inline ImportFailure import_cancelled() {
  return {core::FailureKind::stopped, "Cancelled."};
}

// Lists the files under each of `paths`, in the given order: a file is one candidate,
// named by its last path component (the whole path when it has none, such as "/"); a
// folder is walked, its entries sorted by name byte by byte, each named by its folder's
// name, '/' and its own name. Names that are not UTF-8 are cleaned (U+FFFD), never
// refused. Links are skipped, selected or found, and so is anything that is neither a
// regular file nor a folder (a FIFO, a socket, a device), without opening it. Folders
// more than 31 levels below a selected folder are not entered; an entry of a folder whose
// metadata cannot be read is left out. Reads `stop` at every path.
//
// Fails with "Select at most 2,000 files per import." (`too_large`) as soon as the list
// passes 2,000 files, "Storage error: " and the system's description (`storage`) when a
// selected path's metadata cannot be read or a folder cannot be listed, or cancelled.
std::expected<std::vector<ImportFile>, ImportFailure> collect_import_paths(
    std::span<const std::filesystem::path> paths, const std::atomic<bool>& stop);

}  // namespace lumivane::core::library
