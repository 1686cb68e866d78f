#include "app/secrets/secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::app {

namespace {

std::unexpected<std::string> save_failure(int error) {
  return std::unexpected("Could not save the secret: " + std::generic_category().message(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and answers the error of the close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Creates `folder` and its missing parents with mode 0700; existing folders keep theirs.
int make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (const int e = make_folders(folder.parent_path())) return e;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::string pretty_text(const SecretsMap& secrets) {
  if (secrets.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : secrets) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::append_string(out, key);
    out += ": ";
    json::append_string(out, value);
  }
  out += "\n}";
  return out;
}

int write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

SecretsMap load_secrets_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto secrets = json::from_json<SecretsMap>(text);
  return secrets ? std::move(*secrets) : SecretsMap{};
}

std::expected<void, std::string> save_secrets_file(const std::filesystem::path& path,
                                                   const SecretsMap& secrets) {
  if (const int e = make_folders(path.parent_path())) return save_failure(e);
  const std::string text = pretty_text(secrets);
  std::filesystem::path part = path;
  part.replace_extension(".part");

  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return save_failure(errno);
  // An older sibling may have been made with other permissions.
  int e = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
  if (e == 0) e = write_all(fd.get(), text);
  if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
  const int close_error = fd.close();
  if (e == 0) e = close_error;
  if (e == 0 && ::rename(part.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(part.c_str());
    return save_failure(e);
  }
  // The rename itself reaches the disk with the folder; a failure here loses nothing
  // that the running program depends on.
  if (Fd folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder.get() >= 0) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace lumivane::app
