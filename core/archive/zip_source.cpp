/*
 * Random-access reads of an archive's bytes, from a caller's memory or from a file descriptor,
 * behind one interface. A file source comes from `open`, which owns the descriptor from then on
 * and records the length once; later reads use that descriptor and never the path. Both kinds
 * either fill the whole output span or return an error text, so a caller never has to handle a
 * short read.
 */
#include "core/archive/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/files/file_io.h"

namespace lumivane::core::archive {

// The second test subtracts instead of adding, so a huge offset cannot wrap around and pass. With
// 100 bytes, offset 90 and length 20, 20 > 10 is refused; offset 100 with an empty span is
// accepted.
std::expected<void, std::string> MemoryZipSource::read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> out) const {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return std::unexpected(core::files::storage_error_text(EINVAL));
  }
  // An empty span may carry a null pointer, which memcpy does not allow even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return {};
}

std::expected<FileZipSource, std::string> FileZipSource::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO; it has no
  // effect on the reads of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(core::files::storage_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // `close` may overwrite errno, so the fstat error is saved first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(core::files::storage_error_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(core::files::storage_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return FileZipSource(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, which its destructor skips, so one descriptor is closed exactly
// once.
FileZipSource::FileZipSource(FileZipSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileZipSource& FileZipSource::operator=(FileZipSource&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileZipSource::~FileZipSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileZipSource::read_at(std::uint64_t offset,
                                                        std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset and leaves the file position alone, which lets threads share the
    // descriptor. It may return fewer bytes than asked, so the loop continues at `offset + done`.
    const ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::files::storage_error_text(errno));
    }
    // The file is shorter than when it was opened.
    if (got == 0) return std::unexpected(core::files::storage_error_text(ENODATA));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace lumivane::core::archive
