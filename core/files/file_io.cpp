#include "core/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumivane::files {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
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

int replace_file(const std::filesystem::path& path, const std::filesystem::path& part,
                 std::span<const std::uint8_t> bytes, mode_t mode) {
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  // An older sibling may have been made with other permissions.
  int e = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (e == 0) e = write_all(fd.get(), bytes);
  if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
  const int close_error = fd.close();
  if (e == 0) e = close_error;
  if (e == 0 && ::rename(part.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(part.c_str());
    return e;
  }
  sync_folder(path.parent_path());
  return 0;
}

}  // namespace lumivane::files
