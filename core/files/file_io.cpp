#include "core/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace lumivane::core::files {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string storage_error_text(int error) {
  if (error == kNotRegularFile) return "Storage error: Not a regular file";
  return "Storage error: " + std::generic_category().message(error);
}

int UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int read_regular_file(const std::filesystem::path& path, bool follow_links, ByteBuffer& out,
                      std::uint64_t limit) {
  out = ByteBuffer();
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
  // Read into a buffer of the file's size, not filled first; one small read past it then
  // finds the end, so that a file that did not grow (nearly every one) is never copied.
  out = ByteBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit)));
  std::size_t done = 0;
  auto read_some = [&](std::uint8_t* to, std::size_t length) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd.get(), to, length);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  while (done < out.size()) {
    const ssize_t n = read_some(out.data() + done, out.size() - done);
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < out.size()) {  // it shrank while it was read
    out.shrink(done);
    return 0;
  }
  std::vector<std::uint8_t> more;
  std::uint8_t chunk[4096];
  while (done < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - done));
    const ssize_t n = read_some(chunk, want);
    if (n < 0) return errno;
    if (n == 0) break;
    more.insert(more.end(), chunk, chunk + n);
    done += static_cast<std::size_t>(n);
  }
  if (!more.empty()) {  // it grew while it was read
    ByteBuffer whole(done);
    std::copy(out.begin(), out.end(), whole.data());
    std::copy(more.begin(), more.end(), whole.data() + out.size());
    out = std::move(whole);
  }
  return 0;
}

int read_regular_file(const std::filesystem::path& path, bool follow_links,
                      std::vector<std::uint8_t>& out, std::uint64_t limit) {
  ByteBuffer bytes;
  const int e = read_regular_file(path, follow_links, bytes, limit);
  out.assign(bytes.begin(), bytes.end());
  return e;
}

namespace {

// Below this length a file's writing back costs more to start on its own than in the
// flush of the file system that follows a batch of them.
constexpr std::size_t kWriteBackAlone = 64 * 1024;

// Writes `bytes` to the open `fd` of `path`, flushed or (given `start_write_back`) with its
// writing back started, and closes it; on failure the file is removed.
int finish_file(UniqueFd& fd, const std::filesystem::path& path,
                std::span<const std::uint8_t> bytes, bool flush, bool start_write_back) {
  int e = write_all(fd.get(), bytes);
  if (e == 0 && flush && ::fsync(fd.get()) != 0) e = errno;
  // Only a hint: the disk gets to work while other files are written.
  if (e == 0 && !flush && start_write_back) {
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  const int close_error = fd.close();
  if (e == 0) e = close_error;
  if (e != 0) ::unlink(path.c_str());
  return e;
}

}  // namespace

int write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
               bool flush) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  // An older file may have been made with other permissions.
  if (::fchmod(fd.get(), mode) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return e;
  }
  return finish_file(fd, path, bytes, flush, true);
}

int create_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  return finish_file(fd, path, bytes, false, bytes.size() >= kWriteBackAlone);
}

int sync_file_system(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

int replace_file(const std::filesystem::path& path, const std::filesystem::path& part,
                 std::span<const std::uint8_t> bytes, mode_t mode) {
  if (const int e = write_file(part, bytes, mode, true)) return e;
  if (::rename(part.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(part.c_str());
    return e;
  }
  sync_folder(path.parent_path());
  return 0;
}

}  // namespace lumivane::core::files
