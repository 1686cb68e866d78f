#include "core/files/damaged_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files/file_io.h"

namespace lumivane::core::files {

namespace {

// Enough names for every damage a folder plausibly sees; past them the folder is full
// of kept copies and one more helps nobody.
constexpr int kMaxNames = 100;

std::filesystem::path damaged_name(const std::filesystem::path& path, int n) {
  std::filesystem::path name = path;
  name += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
  return name;
}

// Calls `take(name)` with each damaged name in turn until one answers other than EEXIST.
template <class Take>
std::expected<std::filesystem::path, int> first_free(const std::filesystem::path& path, Take take) {
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::filesystem::path name = damaged_name(path, n);
    const int error = take(name);
    if (error == 0) return name;
    if (error != EEXIST) return std::unexpected(error);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<std::filesystem::path, int> set_aside_damaged(const std::filesystem::path& path) {
  // A link, unlike a rename, never replaces the file under the new name.
  auto kept = first_free(path, [&](const std::filesystem::path& name) {
    return ::link(path.c_str(), name.c_str()) == 0 ? 0 : errno;
  });
  if (!kept) return kept;
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    ::unlink(kept->c_str());
    return std::unexpected(error);
  }
  sync_folder(path.parent_path());
  return kept;
}

std::expected<std::filesystem::path, int> keep_damaged_copy(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes) {
  return first_free(path, [&](const std::filesystem::path& name) {
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return errno;
    int error = write_all(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (const int closed = fd.close(); error == 0) error = closed;
    if (error != 0) {
      ::unlink(name.c_str());
      return error == EEXIST ? EIO : error;  // only the name's own EEXIST means "taken"
    }
    return 0;
  });
}

}  // namespace lumivane::core::files
