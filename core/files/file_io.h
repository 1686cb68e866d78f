#pragma once

// Small pieces of POSIX file work that several modules share: an owned descriptor, a
// write that finishes, and the replacement of a file through a flushed sibling, so that
// a crash leaves either the old file or the new one, never a part of it.
//
// Functions answer 0 or the `errno` of the step that failed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/files/byte_buffer.h"

namespace lumivane::core::files {

// What a read answers for a path that is a FIFO, a device or another file that is
// neither a regular file nor a folder: not an errno value, since the system has none
// that says so.
inline constexpr int kNotRegularFile = -1;

// "Storage error: " and the system's description of `error`, an errno value (or
// "Not a regular file" for `kNotRegularFile`): the text in which the library, the import
// and the export report a failed file operation.
std::string storage_error_text(int error);

// Closes the descriptor it holds when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  // Closes now and answers the error of the close, or 0.
  int close();

 private:
  int fd_;
};

// Writes all of `bytes`, going on after interruptions.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Flushes a folder, so that the names made or replaced in it survive a crash.
int sync_folder(const std::filesystem::path& folder);

// Writes `bytes` to the file `path`, created with `mode` or truncated and given `mode` (a
// link there is not followed). With `flush` it returns once the file is on disk; without,
// writing it back is only started, so that a later flush of the file system (several
// files at once) has less left to wait for. On failure the file is removed.
int write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
               bool flush);

// Makes the file `path` with `bytes` (`mode` less the umask), starting its writing back
// as `write_file` does without `flush` when it is long enough for that to pay (small
// files are left to a flush of the file system after a batch of them). Anything already at `path`,
// a link included, is left as it is and answers EEXIST. On failure the file made is removed.
int create_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                mode_t mode);

// Flushes everything written to the file system that holds `path` (data and names).
int sync_file_system(const std::filesystem::path& path);

// Reads the regular file at `path` into `out`: all of it, or its first `limit` bytes.
// The file is opened without waiting (a FIFO or device put in a file's place cannot stall
// the reader) and anything but a regular file is refused: a folder with EISDIR, anything
// else with `kNotRegularFile`; with `follow_links` false a link is refused too (ELOOP). A file that
// grows while it is read is read to its new end.
int read_regular_file(const std::filesystem::path& path, bool follow_links, ByteBuffer& out,
                      std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
// The same into a vector, for small files (the bytes are copied once more).
int read_regular_file(const std::filesystem::path& path, bool follow_links,
                      std::vector<std::uint8_t>& out,
                      std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Writes `bytes` to `part` (created with `mode`, or truncated and given `mode`; a link
// there is not followed), flushes it to disk and renames it over `path`; then flushes
// the folder, whose failure is not reported since the new file is in place by then. On
// failure `part` is removed and `path` is as it was. The folder must exist.
int replace_file(const std::filesystem::path& path, const std::filesystem::path& part,
                 std::span<const std::uint8_t> bytes, mode_t mode);

}  // namespace lumivane::core::files
