#include "core/local/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files/file_io.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
constexpr std::string_view kEscapes = "an entry escapes the folder";

enum class Format { zip, tar_gz };

core::Failure storage_failure(int error) {
  return {core::FailureKind::storage, core::files::storage_error_text(error)};
}

// A descriptor that closes itself, movable.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The components of `name` inside the folder, below `base` (a link's own folder), or
// none when the name is absolute, carries a drive or climbs above the folder.
std::optional<std::vector<std::string>> inside_components(std::string_view name,
                                                          std::vector<std::string> base = {}) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  std::vector<std::string> parts = std::move(base);
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  return parts;
}

// Whether a link's target, read from the link's folder `dirs`, stays inside the folder.
// Besides `inside_components`, it may climb only at its start: a ".." after a name would
// climb out of wherever that name leads, and the name may be another link (one to ".."
// makes "up/.." lead above the folder).
bool link_target_inside(std::string_view target, const std::vector<std::string>& dirs) {
  if (!inside_components(target, dirs)) return false;
  bool descended = false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    if (part == "..") {
      if (descended) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
  }
  return true;
}

// A text of the entry in UTF-8: the reader's conversion, else the raw bytes when they
// are UTF-8 already; none when neither is.
std::optional<std::string> entry_text(const char* utf8, const char* raw) {
  if (utf8 != nullptr) return std::string(utf8);
  if (raw != nullptr && text::is_valid_utf8(raw)) return std::string(raw);
  return std::nullopt;
}

class Extractor {
 public:
  Extractor(std::string name, Format format, struct archive* reader, int root)
      : name_(std::move(name)), format_(format), reader_(reader), root_(root) {}

  std::expected<void, core::Failure> run() {
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(reader_, &entry);
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN) return std::unexpected(reader_failure());
      if (auto done = extract(entry); !done) return done;
    }
  }

 private:
  core::Failure failure(std::string_view reason) const {
    return {core::FailureKind::invalid_data,
            "Could not extract " + name_ + ": " + std::string(reason)};
  }
  core::Failure reader_failure() const {
    const char* text = archive_error_string(reader_);
    return failure(text != nullptr ? text : "the archive could not be read");
  }
  // A failed file-system step: a ZIP reports it as a storage error, a TAR stream as a
  // failure of its extraction.
  core::Failure system_failure(int error) const {
    if (format_ == Format::zip) return storage_failure(error);
    return {core::FailureKind::storage,
            "Could not extract " + name_ + ": " + std::generic_category().message(error)};
  }

  std::expected<void, core::Failure> extract(struct archive_entry* entry) {
    auto name = entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    if (!name) return std::unexpected(failure(kEscapes));
    // ZIP archives made on Windows separate folders with backslashes.
    if (format_ == Format::zip) std::replace(name->begin(), name->end(), '\\', '/');
    auto parts = inside_components(*name);
    if (!parts) return std::unexpected(failure(kEscapes));

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR || name->ends_with('/')) {
      auto folder = open_folders(*parts);
      if (!folder) return std::unexpected(folder.error());
      return {};
    }
    if (parts->empty()) return std::unexpected(failure(kEscapes));
    const std::string leaf = parts->back();
    parts->pop_back();

    if (const char* link = archive_entry_hardlink(entry); link != nullptr) {
      return make_hardlink(entry, *parts, leaf);
    }
    if (type == AE_IFLNK) return make_symlink(entry, *parts, leaf);
    if (type == AE_IFREG) return make_file(entry, *parts, leaf);
    return {};  // devices, pipes and sockets are not made
  }

  // Opens the folders `dirs` below the destination, making the missing ones, never
  // following a link.
  std::expected<Fd, core::Failure> open_folders(const std::vector<std::string>& dirs,
                                                bool make = true) const {
    Fd current(::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(system_failure(errno));
    for (const std::string& dir : dirs) {
      int fd =
          ::openat(current.get(), dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(current.get(), dir.c_str(), 0755) != 0 && errno != EEXIST) {
          return std::unexpected(system_failure(errno));
        }
        fd = ::openat(current.get(), dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::fstatat(current.get(), dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          return std::unexpected(failure(kEscapes));  // it would be written through a link
        }
        return std::unexpected(system_failure(error));
      }
      current = Fd(fd);
    }
    return current;
  }

  // Clears the place of a new file or link: whatever stands there goes (an empty folder
  // too), so that nothing is written into an old file or through an old link.
  std::expected<void, core::Failure> clear(int folder, const std::string& leaf) const {
    if (::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno == EISDIR && ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0) return {};
    return std::unexpected(system_failure(errno));
  }

  std::expected<void, core::Failure> make_file(struct archive_entry* entry,
                                               const std::vector<std::string>& dirs,
                                               const std::string& leaf) {
    auto folder = open_folders(dirs);
    if (!folder) return std::unexpected(folder.error());
    if (auto cleared = clear(folder->get(), leaf); !cleared) return cleared;
    // Permission bits only: never set-user-id, set-group-id or sticky.
    mode_t mode = archive_entry_perm(entry) & 0777;
    if (mode == 0) mode = 0644;
    Fd out(::openat(folder->get(), leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return std::unexpected(system_failure(errno));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int r = archive_read_data_block(reader_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return std::unexpected(reader_failure());
      const auto* bytes = static_cast<const std::uint8_t*>(block);
      for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(out.get(), bytes + done, size - done, offset + done);
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(system_failure(errno));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    // A sparse file may end in a hole that no block covers.
    if (archive_entry_size_is_set(entry) &&
        ::ftruncate(out.get(), static_cast<off_t>(archive_entry_size(entry))) != 0) {
      return std::unexpected(system_failure(errno));
    }
    return {};
  }

  std::expected<void, core::Failure> make_symlink(struct archive_entry* entry,
                                                  const std::vector<std::string>& dirs,
                                                  const std::string& leaf) {
    const auto target = entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
    if (!target || !link_target_inside(*target, dirs)) return std::unexpected(failure(kEscapes));
    auto folder = open_folders(dirs);
    if (!folder) return std::unexpected(folder.error());
    if (auto cleared = clear(folder->get(), leaf); !cleared) return cleared;
    if (::symlinkat(target->c_str(), folder->get(), leaf.c_str()) != 0) {
      return std::unexpected(system_failure(errno));
    }
    return {};
  }

  std::expected<void, core::Failure> make_hardlink(struct archive_entry* entry,
                                                   const std::vector<std::string>& dirs,
                                                   const std::string& leaf) {
    const auto target =
        entry_text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    if (!target) return std::unexpected(failure(kEscapes));
    std::string text = *target;
    if (format_ == Format::zip) std::replace(text.begin(), text.end(), '\\', '/');
    auto target_parts = inside_components(text);
    if (!target_parts || target_parts->empty()) return std::unexpected(failure(kEscapes));
    const std::string target_leaf = target_parts->back();
    target_parts->pop_back();
    auto target_folder = open_folders(*target_parts, false);
    if (!target_folder) return std::unexpected(target_folder.error());
    // A hard link to a symbolic link is that link again in another folder, where its
    // target is read from elsewhere: it must stay inside from there too.
    struct stat st {};
    if (::fstatat(target_folder->get(), target_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n =
          ::readlinkat(target_folder->get(), target_leaf.c_str(), link.data(), link.size());
      if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
        return std::unexpected(failure(kEscapes));
      }
      link.resize(static_cast<std::size_t>(n));
      if (!link_target_inside(link, dirs)) return std::unexpected(failure(kEscapes));
    }
    auto folder = open_folders(dirs);
    if (!folder) return std::unexpected(folder.error());
    if (auto cleared = clear(folder->get(), leaf); !cleared) return cleared;
    if (::linkat(target_folder->get(), target_leaf.c_str(), folder->get(), leaf.c_str(), 0) != 0) {
      return std::unexpected(system_failure(errno));
    }
    return {};
  }

  std::string name_;
  Format format_;
  struct archive* reader_;
  int root_;
};

}  // namespace

std::expected<void, core::Failure> unpack_archive(const fs::path& archive,
                                                  const fs::path& destination) {
  const std::string file_name = archive.filename().string();
  const std::string name = text::is_valid_utf8(file_name) ? ascii_lower(file_name) : std::string();
  Format format;
  if (name.ends_with(".zip")) {
    format = Format::zip;
  } else if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
    format = Format::tar_gz;
  } else {
    return std::unexpected(core::Failure{core::FailureKind::invalid_data,
                                         "Could not extract " + name + ": not an archive"});
  }

  Fd input(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return std::unexpected(storage_failure(errno));
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(storage_failure(errno));

  std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
  if (!reader) {
    return std::unexpected(
        core::Failure{core::FailureKind::too_large, core::files::storage_error_text(ENOMEM)});
  }
  if (format == Format::zip) {
    // The central directory, as the archive's own index, decides what the entries are.
    archive_read_support_format_zip_seekable(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  Extractor extractor(name, format, reader.get(), root.get());
  if (archive_read_open_fd(reader.get(), input.get(), kReadBuffer) != ARCHIVE_OK) {
    const char* text = archive_error_string(reader.get());
    return std::unexpected(
        core::Failure{core::FailureKind::invalid_data,
                      "Could not extract " + name + ": " +
                          (text != nullptr ? text : "the archive could not be read")});
  }
  return extractor.run();
}

}  // namespace lumivane::core::local
