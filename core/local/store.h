#pragma once

// The model store: the models folder, in which the downloaded files of the catalogue's
// parts, the installed parts with their markers and the local servers' logs live, and
// the rules that tell from the folder alone whether a part or a pack is missing, partly
// downloaded or installed. It keeps no index of its own; every answer is computed afresh
// from the catalogue and the disk, and no query changes the folder.
//
// Layout below the models folder:
//   files/<sha256>/<name>        a complete download, one folder per content
//   files/<sha256>/<name>.part   the same while it downloads
//   parts/<partId>/              an installed "unpack" or "wheels" part
//   parts/<partId>/.installed    its install marker, written last
//   parts/<partId>/venv/         the Python environment of a "wheels" part
//   parts/<partId>/install.log   the output of its install commands
//   parts/.<partId>.tmp/         where an "unpack" part is extracted before it moves in
//   parts/.<partId>.old/         its previous folder, for the moment of the swap
//   logs/                        the local servers' logs
// A part installed as "none" is used straight from files/: no folder, no marker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/local/catalog_use.h"
#include "protocol/local/status.h"

namespace lumivane::core::local {

struct ModelStore {
  std::filesystem::path modelsDir;
  std::string platform;  // selects the catalogue's file lists and entries
};

using ::lumivane::local::PackInstallState;

struct PackState {
  PackInstallState state = PackInstallState::missing;
  std::uint64_t bytes = 0;  // when partial: the bytes of the pack's files on disk
};

// ---- paths ----------------------------------------------------------------------------

// files/<sha256>/<name>; none for a file whose digest the catalogue does not record,
// which therefore has no place in the store.
std::optional<std::filesystem::path> downloaded_file_path(const ModelStore& store,
                                                          const FileEntry& file);
// The path with ".part" appended to its whole file name.
std::filesystem::path partial_file_path(const std::filesystem::path& path);
std::filesystem::path part_dir(const ModelStore& store, std::string_view part_id);
// The hidden folders beside the part's folder: the new content being made (".<id>.tmp")
// and the old one moved aside while the new one moves in (".<id>.old").
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kAsideSuffix = ".old";
inline constexpr std::string_view kMarkerName = ".installed";
std::filesystem::path part_temp_dir(const ModelStore& store, std::string_view part_id);
std::filesystem::path part_aside_dir(const ModelStore& store, std::string_view part_id);
std::filesystem::path part_marker_path(const ModelStore& store, std::string_view part_id);
// The part's program for the store's platform inside its folder; none without an entry.
std::optional<std::filesystem::path> part_entry_path(const ModelStore& store, const Part& part);
// The interpreter of a Python environment folder: bin/python.
std::filesystem::path venv_python_path(const std::filesystem::path& venv);

// ---- state queries (never fail: what cannot be read is absent) ------------------------

// The downloaded file exists and has exactly the catalogue's size.
bool file_complete(const ModelStore& store, const FileEntry& file);
// The catalogue size when complete; else the ".part" size, at most the catalogue size;
// else 0.
std::uint64_t downloaded_bytes(const ModelStore& store, const FileEntry& file);
// The marker an installation of the part on the store's platform writes; none when the
// part has no files there.
std::optional<Marker> expected_marker(const ModelStore& store, const Part& part);
// Files for the platform, each complete, and (unless installed as "none") a marker equal
// to `expected_marker`.
bool part_installed(const ModelStore& store, const Part& part);
// Installed when every part is; otherwise partial when the parts that no other pack
// lists (all its parts, when every one is shared) have bytes on disk or, for "unpack"
// and "wheels" parts, a folder; otherwise missing.
PackState pack_state(const ModelStore& store, const Pack& pack, const Catalog& catalog);
// The sum, over `unique_pack_files`, of what is not yet downloaded.
std::uint64_t remaining_bytes(const ModelStore& store, const Pack& pack, const Catalog& catalog);
// The space available to this user on the disk that holds `path`, or of its nearest
// existing ancestor; none when nothing of it exists or the system cannot tell.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path);

struct ListedFile {
  std::string path;
  bool taken = false;  // always false here; the import keeps its own bookkeeping in it
  std::uint64_t bytes = 0;
};
// The files below `folder`, entering folders while `depth` is above 0 and never
// following a link; "Storage error: " and the system's text when a folder or entry
// cannot be read.
std::expected<std::vector<ListedFile>, std::string> list_files(const std::filesystem::path& folder,
                                                               int depth);

// ---- changes --------------------------------------------------------------------------

// Removes the pack's downloads and installed parts that nothing else needs. Kept are the
// parts of every other pack that has a job running, is installed, or has bytes of its
// own parts on disk; the Python runtime of any part that stays installed; and any file
// or part that a running job holds right now. While the pack's own job runs nothing is
// removed. Every removal is attempted and its failure ignored.
void delete_pack_files(const ModelStore& store, const Catalog& catalog, const Pack& pack);

// ---- text -----------------------------------------------------------------------------

// A byte count in decimal units: "999 B", "1.5 KB", "123 MB", "4.2 GB"; TB at most.
std::string format_size(std::uint64_t bytes);

}  // namespace lumivane::core::local
