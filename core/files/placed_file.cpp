/*
 * Gives a finished file the target's name in one step, by linking an unnamed file or renaming a
 * named one. Before a named partial file is made, a record holding its path is written, and it
 * goes only after that file has been renamed or unlinked, so a kill in between leaves a trail. The
 * sweep follows those records and deletes what they name, which would include the partial file of
 * a write still under way.
 */
#include "core/files/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/private_folder.h"

namespace lumivane::core::files {

namespace {

std::unexpected<std::string> storage_failure(int error) {
  return std::unexpected(storage_error_text(error));
}

// A name no other write of this or another process picks: the process, a counter and
// the clock.
std::string unique_suffix() {
  static std::atomic<unsigned> counter = 0;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char text[64];
  std::snprintf(text, sizeof text, "%d-%u-%llx", static_cast<int>(::getpid()), counter++,
                static_cast<unsigned long long>(now));
  return text;
}

// The record of one partial file: a file in `records` holding the partial file's path.
// It is on disk before the partial file exists, and removed after it is gone.
class PartRecord {
 public:
  static std::expected<PartRecord, int> make(const std::filesystem::path& records,
                                             const std::filesystem::path& part,
                                             const std::string& suffix) {
    if (const int e = make_private_folders(records)) return std::unexpected(e);
    PartRecord record(records / (suffix + ".record"));
    std::filesystem::path staging = record.path_;
    staging += ".part";
    const std::string text = part.string();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // Staged and renamed, so that a name ending in ".record" holds a whole path; the sweep would
    // act on a half-written one.
    if (const int e = replace_file(record.path_, staging, bytes, 0600)) return std::unexpected(e);
    return record;
  }
  // No destructor calls this, so a record whose owner never gets here stays for the sweep.
  void remove() const { ::unlink(path_.c_str()); }

 private:
  explicit PartRecord(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// "/a/scan" with suffix "7-0-1f" gives "/a/scan.7-0-1f.part"; staying in the target's folder keeps
// the later rename within one file system.
std::filesystem::path part_beside(const std::filesystem::path& target, const std::string& suffix) {
  std::filesystem::path part = target;
  part += "." + suffix + ".part";
  return part;
}

// Gives the finished unnamed file `fd` the name `target`, replacing a file there. A link
// cannot replace, so an existing target is replaced by linking under a recorded name
// beside it and renaming that over the target.
int link_into_place(int fd, const std::filesystem::path& target,
                    const std::filesystem::path& records) {
  // An unnamed file is reached through its /proc link, which AT_SYMLINK_FOLLOW resolves; this
  // works only while `fd` is open.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != EEXIST) return errno;
  const std::string suffix = unique_suffix();
  const std::filesystem::path temp = part_beside(target, suffix);
  auto record = PartRecord::make(records, temp, suffix);
  if (!record) return record.error();
  int error = 0;
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    error = errno;
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
  }
  record->remove();
  return error;
}

}  // namespace

std::expected<void, std::string> write_into_place(
    const std::filesystem::path& target, const std::filesystem::path& records,
    const std::function<std::expected<void, std::string>(int fd)>& write, bool unnamed) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (unnamed) {
    // A failed open, whatever its cause, falls through to the named way below.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() >= 0) {
      // Once `write` has run there is no second try: closing the descriptor frees the unnamed
      // file.
      if (auto written = write(fd.get()); !written) return written;
      if (const int e = link_into_place(fd.get(), target, records)) return storage_failure(e);
      if (const int e = fd.close(); e != 0) return storage_failure(e);
      sync_folder(folder);
      return {};
    }
  }

  const std::string suffix = unique_suffix();
  const std::filesystem::path part = part_beside(target, suffix);
  auto record = PartRecord::make(records, part, suffix);
  if (!record) return storage_failure(record.error());
  // O_EXCL refuses a taken name, so the unlink further down hits only a file made here.
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const int error = errno;
    record->remove();
    return storage_failure(error);
  }
  auto written = write(fd.get());
  if (written) {
    // Closed before the rename, because a close can still report a write error and the old target
    // must then stay.
    if (const int e = fd.close(); e != 0) written = storage_failure(e);
  }
  if (written && ::rename(part.c_str(), target.c_str()) != 0) written = storage_failure(errno);
  if (!written)
    ::unlink(part.c_str());
  else
    sync_folder(folder);
  // Last, after the part is renamed or unlinked, so a kill before this line still leaves the
  // record.
  record->remove();
  return written;
}

std::size_t sweep_recorded_parts(const std::filesystem::path& records) {
  std::error_code ec;
  std::filesystem::directory_iterator it(records, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  std::vector<std::filesystem::path> seen;
  // Listed first, since the loop below removes entries from the folder being walked.
  for (const auto& entry : it) seen.push_back(entry.path());
  for (const std::filesystem::path& path : seen) {
    const std::string name = path.filename().string();
    if (name.ends_with(".record")) {
      std::vector<std::uint8_t> bytes;
      if (read_regular_file(path, false, bytes, 8192) == 0) {
        const std::filesystem::path part(std::string(bytes.begin(), bytes.end()));
        struct stat st;
        // lstat looks at the name itself, so a link there is left alone; a part already gone is
        // not counted, and its record still goes.
        if (part.filename().string().ends_with(".part") && ::lstat(part.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && ::unlink(part.c_str()) == 0) {
          ++removed;
        }
      }
      ::unlink(path.c_str());
    } else if (name.ends_with(".record.part")) {
      ::unlink(path.c_str());  // a record whose own write a kill cut short
    }
  }
  return removed;
}

}  // namespace lumivane::core::files
