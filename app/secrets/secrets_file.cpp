#include "app/secrets/secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files/file_io.h"
#include "protocol/json/json.h"

namespace lumivane::app {

namespace {

std::unexpected<std::string> save_failure(int error) {
  return std::unexpected("Could not save the secret: " + std::generic_category().message(error));
}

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

}  // namespace

SecretsMap load_secrets_file(const std::filesystem::path& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (const int e = files::replace_file(path, part, bytes, 0600)) return save_failure(e);
  return {};
}

}  // namespace lumivane::app
