#pragma once

// What a workspace archive may hold, one set for the restore and for the writers, which
// refuse before writing what a restore would refuse: a backup that succeeds restores.

#include <cstdint>
#include <string_view>

namespace lumivane::core::workspace {

inline constexpr std::uint64_t kMiB = 1'048'576;

inline constexpr std::uint64_t kMaxArchiveImages = 2'000;
inline constexpr std::uint64_t kMaxManifestBytes = 10 * kMiB;
inline constexpr std::uint64_t kMaxAnnotationFileBytes = 10 * kMiB;
// The archive file, its expanded entries in all, and a share file's decrypted bytes.
inline constexpr std::uint64_t kMaxArchiveBytes = 780 * kMiB;
inline constexpr std::uint64_t kMaxArchiveEntryBytes = 256 * kMiB;
// The entries a full backup writes: the manifest, 2,000 images, one attribution text
// for each example study the catalogue knows (eleven) and the notice.
inline constexpr std::uint64_t kMaxArchiveEntries = 1 + kMaxArchiveImages + 11 + 1;
// The library's stored bytes after a restore.
inline constexpr std::uint64_t kRestoreLibraryBudget = 768 * kMiB;
inline constexpr std::uint64_t kMaxBatchImages = 2'000;
inline constexpr std::uint64_t kMaxBatchBytes = 400 * kMiB;

inline constexpr std::string_view kResearchUseEntry = "RESEARCH-USE.txt";

inline constexpr std::string_view kArchiveTooLarge =
    "Workspace archive exceeds the library size limit.";
inline constexpr std::string_view kNoRoom =
    "There is not enough room in this library. Remove unused studies before restoring this "
    "workspace.";
inline constexpr std::string_view kMissingImageReference =
    "The workspace refers to a missing image or an invalid frame. Nothing was imported.";

}  // namespace lumivane::core::workspace
