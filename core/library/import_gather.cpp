#include "core/library/import_gather.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files/file_io.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::library {
namespace {

// A folder at this depth below a selected folder is still listed; deeper ones are not.
constexpr int kMaxFolderDepth = 31;

std::unexpected<ImportFailure> storage_failure(int error) {
  return std::unexpected(
      ImportFailure{core::FailureKind::storage, core::files::storage_error_text(error)});
}

// The last component of `path` that names something, else the whole path.
std::string display_name(const std::filesystem::path& path) {
  std::string native = path.native();
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  const std::string last = std::filesystem::path(native).filename().native();
  if (last.empty() || last == "." || last == "..") return text::clean_utf8(path.native());
  return text::clean_utf8(last);
}

// The names in a folder, "." and ".." left out, sorted byte by byte. The folder is
// opened without following a link, so one put in its place since it was looked at is
// refused rather than walked.
std::expected<std::vector<std::string>, ImportFailure> list_folder(
    const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return storage_failure(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return storage_failure(error);
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (error != 0) return storage_failure(error);
  std::sort(names.begin(), names.end());
  return names;
}

using Done = std::expected<void, ImportFailure>;

struct Gatherer {
  const std::atomic<bool>& stop;
  std::vector<ImportFile> files;

  std::expected<void, ImportFailure> gather(const std::filesystem::path& path,
                                            const std::string& name, int depth) {
    if (stop.load()) return std::unexpected(import_cancelled());
    struct stat st;
    // A selected path must be there; an entry of a listed folder that cannot be looked at
    // (gone since the listing, or a path too long for the system) is only left out.
    if (::lstat(path.c_str(), &st) != 0) return depth == 0 ? storage_failure(errno) : Done{};
    if (S_ISREG(st.st_mode)) {
      files.push_back({name, path, static_cast<std::uint64_t>(st.st_size)});
      return {};
    }
    // Links, and whatever cannot be read as a file (opening a FIFO would wait for a
    // writer that may never come).
    if (!S_ISDIR(st.st_mode) || depth > kMaxFolderDepth) return {};

    auto names = list_folder(path);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const std::string& entry : *names) {
      if (auto done = gather(path / entry, name + "/" + text::clean_utf8(entry), depth + 1);
          !done) {
        return done;
      }
      if (files.size() > kMaxImportFiles) {
        return std::unexpected(
            ImportFailure{core::FailureKind::too_large, std::string(kTooManyImportFiles)});
      }
    }
    return {};
  }
};

}  // namespace

std::expected<std::vector<ImportFile>, ImportFailure> collect_import_paths(
    std::span<const std::filesystem::path> paths, const std::atomic<bool>& stop) {
  Gatherer gatherer{stop, {}};
  for (const std::filesystem::path& path : paths) {
    if (auto done = gatherer.gather(path, display_name(path), 0); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return std::move(gatherer.files);
}

}  // namespace lumivane::core::library
