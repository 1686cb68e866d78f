#include "core/library/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files/file_io.h"
#include "protocol/dicom/instance.h"

namespace lumivane::library {

namespace {

std::unexpected<std::string> storage_error(int error) {
  return std::unexpected("Storage error: " + std::generic_category().message(error));
}

// Makes `folder` (one level below an existing parent) when it is missing, and flushes
// the parent so that the new folder's name is on disk before files are put in it.
int ensure_folder(const std::filesystem::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (::mkdir(folder.c_str(), 0755) != 0) return errno == EEXIST ? 0 : errno;
  return files::sync_folder(folder.parent_path());
}

}  // namespace

std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& root,
                                                      std::string_view hash) {
  if (!dicom::is_content_hash(hash)) return std::nullopt;
  return root / "dicom" / hash.substr(0, 2) / hash;
}

bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size) {
  const auto path = stored_file_path(root, hash);
  struct stat st;
  return path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

std::expected<void, std::string> store_file(const std::filesystem::path& root,
                                            std::string_view hash,
                                            std::span<const std::uint8_t> bytes) {
  const auto path = stored_file_path(root, hash);
  if (!path) return std::unexpected("Storage error: the file name is not a content hash.");

  if (is_stored(root, hash, bytes.size())) return {};

  const std::filesystem::path folder = path->parent_path();
  if (const int e = ensure_folder(folder.parent_path())) return storage_error(e);
  if (const int e = ensure_folder(folder)) return storage_error(e);

  std::filesystem::path part = *path;
  part += ".part";
  if (const int e = files::replace_file(*path, part, bytes, 0644)) return storage_error(e);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_stored_file(
    const std::filesystem::path& path) {
  // Non-blocking, so that something put in a file's place (a FIFO) cannot stall a reader.
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return storage_error(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return storage_error(errno);
  if (!S_ISREG(st.st_mode)) return storage_error(EINVAL);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(done + 65536);  // the file may have grown
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_error(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace lumivane::library
