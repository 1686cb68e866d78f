#pragma once

// The content-addressed image store: each stored DICOM file lies at
//   <data directory>/dicom/<first two hash characters>/<hash>
// named by the lower-case hexadecimal SHA-256 of its bytes. Identical files are stored
// once; several catalogue rows may name one file.
//
// Failures are "Storage error: " followed by the system's description.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/files/byte_buffer.h"

namespace lumivane::core::library {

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

// One file to store: its content hash and its bytes.
struct FileToStore {
  std::string_view hash;
  std::span<const std::uint8_t> bytes;
};

// Stores many files with the guarantees of `store_file` but two flushes of the file
// system in all, rather than two for each file and folder, and lets their writing overlap
// other work. `stage` writes the files that are not already there at their length to
// their ".part" siblings (several at once, on the data-parallel pool) and starts writing
// them back to disk; `publish` flushes the file system, renames every part over its
// stored path and flushes again, so that a crash leaves whole files or none. Parts that
// are not published are removed when the object goes (or by `discard`), leaving the store
// as it was. One thread at a time.
class StagedFiles {
 public:
  explicit StagedFiles(std::filesystem::path root) : root_(std::move(root)) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles() { discard(); }

  // Writes the parts of `files`; the bytes may go once this returns. A hash staged
  // before is left alone. On failure the parts of this call are removed.
  std::expected<void, std::string> stage(std::span<const FileToStore> files);
  // Puts every staged part in its place. On failure the parts not renamed are removed;
  // the files renamed stay.
  std::expected<void, std::string> publish();
  // Removes the parts not yet published.
  void discard();

 private:
  std::filesystem::path root_;
  std::unordered_set<std::string> hashes_;    // every hash staged, written or not
  std::vector<std::filesystem::path> parts_;  // written and not yet published
};

// Whether the file named `hash` is a regular file of `size` bytes (a link is not one).
bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size);

// The whole content of the regular file at `path`; a link is not followed.
std::expected<core::files::ByteBuffer, std::string> read_stored_file(
    const std::filesystem::path& path);

}  // namespace lumivane::core::library
