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
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// One file to store: its content hash and its bytes; `recorded` when a catalogue row
// names that hash already (its file was found missing or short), so that a crash while
// it is written cannot leave that row a file cut short.
struct FileToStore {
  std::string_view hash;
  std::span<const std::uint8_t> bytes;
  bool recorded = false;
};

// Stores many files with the guarantees of `store_file` but one flush of the file system
// in all, rather than two for each file and folder, and lets their writing overlap other
// work. A file not yet there is written straight to its stored path: until its catalogue
// row is committed no reader trusts it, and one cut short by a crash or a kill has no row
// and is swept at the next start (store_sweep.h). Anything else at a stored path (a file
// cut short, of another length, a link) may be what a row names, so it is replaced as
// `store_file` does: through a ".part" sibling renamed over it once that is on disk.
// `stage` writes the files (several at once, on the data-parallel pool) and starts
// writing them back to disk; `publish` flushes the file system (and, when any file is
// replaced, renames the parts and flushes again), so that the rows committed after it
// name whole files. The files written and the parts not published are removed when the
// object goes (or by `discard`), leaving the store as it was.
class StagedFiles {
 public:
  explicit StagedFiles(std::filesystem::path root) : root_(std::move(root)) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles() { discard(); }

  // Writes the files of `files`; the bytes may go once this returns. A hash staged
  // before is left alone. On failure what this call wrote is removed.
  std::expected<void, std::string> stage(std::span<const FileToStore> files);
  // `stage` of one file, answering 0 or the errno of the step that failed; safe to call
  // from several threads at once (with distinct or equal hashes). `hash` must be a
  // content hash.
  int stage_one(const FileToStore& file);
  // Removes the file of `hash` when this object wrote it and has not published it: its
  // content turned out not to be stored after all.
  void unstage(std::string_view hash);
  // Makes every staged file durable in its place. On failure the parts not renamed are
  // removed; the files in place stay.
  std::expected<void, std::string> publish();
  // Removes the files that `publish` put where nothing was: the rows that were to name
  // them are not committed after all. Files that replaced others stay, since a row may
  // name them. Called under the index's write lock, so that no other run's commit has
  // come to name them meanwhile (and one to come finds them gone).
  void withdraw_published();
  // Removes the files written and the parts not yet published.
  void discard();

 private:
  struct Written {
    std::filesystem::path path;
    bool part = false;  // a ".part" sibling, renamed over `path` when published
  };
  // Writes the bytes of `file` for `path`, its stored path: in place when nothing is there.
  int write_one(const std::filesystem::path& path, const FileToStore& file, Written& written,
                bool& wrote) const;

  std::filesystem::path root_;
  std::mutex mutex_;
  std::unordered_set<std::string> hashes_;            // every hash staged, written or not
  std::unordered_map<std::string, Written> written_;  // written and not yet published
  std::vector<std::filesystem::path> published_;      // published where nothing was
};

// Whether the file named `hash` is a regular file of `size` bytes (a link is not one).
bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size);

// The whole content of the regular file at `path`; a link is not followed.
std::expected<core::files::ByteBuffer, std::string> read_stored_file(
    const std::filesystem::path& path);

}  // namespace lumivane::core::library
