#pragma once

// Small pieces of POSIX file work that several modules share: an owned descriptor, a
// write that finishes, and the replacement of a file through a flushed sibling, so that
// a crash leaves either the old file or the new one, never a part of it.
//
// Functions answer 0 or the `errno` of the step that failed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace lumivane::files {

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

// Writes `bytes` to `part` (created with `mode`, or truncated and given `mode`; a link
// there is not followed), flushes it to disk and renames it over `path`; then flushes
// the folder, whose failure is not reported since the new file is in place by then. On
// failure `part` is removed and `path` is as it was. The folder must exist.
int replace_file(const std::filesystem::path& path, const std::filesystem::path& part,
                 std::span<const std::uint8_t> bytes, mode_t mode);

}  // namespace lumivane::files
