#pragma once

// The content-addressed image store: each stored DICOM file lies at
//   <data directory>/dicom/<first two hash characters>/<hash>
// named by the lower-case hexadecimal SHA-256 of its bytes. Identical files are stored
// once; several catalogue rows may name one file.
//
// Failures are "Storage error: " followed by the system's description.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::library {

// The path of the stored file named `hash` under the data directory `root`, or none
// when `hash` is not 64 lower-case hexadecimal digits: no other text ever becomes a
// path, whatever a catalogue row holds. Pure; touches no file.
std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& root,
                                                      std::string_view hash);

// Stores `bytes` as the file named `hash` (the caller computed it from the same bytes).
// A regular file of exactly that length already there is kept: it is this content.
// Anything else there (a file cut short by a crash, a file of another length, no file)
// is replaced: the bytes go to the sibling "<hash>.part", which is flushed to disk and
// renamed over the stored path, and the folder is flushed after the rename. Missing
// folders are created.
std::expected<void, std::string> store_file(const std::filesystem::path& root,
                                            std::string_view hash,
                                            std::span<const std::uint8_t> bytes);

// One file for `store_files`: its content hash and its bytes, which must outlive the call.
struct FileToStore {
  std::string_view hash;
  std::span<const std::uint8_t> bytes;
};

// Stores many files as `store_file` stores each, with the same guarantees, but flushes
// the file system twice in all rather than each file and folder on its own: every file
// that is not already there at its length is written to its ".part" sibling (several at
// once, on the data-parallel pool), the file system is flushed, the parts are renamed
// over their stored paths, and the file system is flushed again. A hash given twice is
// stored once. `stop` is read before each file is written; once it is set, the parts
// written are removed and the answer is false, with nothing in the store changed. On
// failure the parts not yet renamed are removed; files renamed before it stay.
std::expected<bool, std::string> store_files(const std::filesystem::path& root,
                                             std::span<const FileToStore> files,
                                             const std::atomic<bool>& stop);

// Whether the file named `hash` is a regular file of `size` bytes (a link is not one).
bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size);

// The whole content of the regular file at `path`; a link is not followed.
std::expected<std::vector<std::uint8_t>, std::string> read_stored_file(
    const std::filesystem::path& path);

}  // namespace lumivane::library
