/*
 * Reads and writes a map of keys to texts as one JSON file. Loading gathers the file's bytes and
 * hands them to the parser, where text that does not parse gives an empty map; saving formats the
 * whole map before it replaces the file. Nothing here takes a lock, so a caller that loads,
 * changes and saves must keep other writers out itself.
 */
#include "app/secrets/secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/private_folder.h"
#include "protocol/json/json.h"

namespace lumivane::app {

namespace {

std::unexpected<std::string> save_failure(int error) {
  return std::unexpected("Could not save the secret: " + std::generic_category().message(error));
}

}  // namespace

SecretsMap load_secrets_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, which the
  // regular-file check then turns away.
  core::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error partway drops what was read so far, so a cut-off text is never parsed.
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_secrets_text(text);
}

SecretsMap parse_secrets_text(std::string_view text) {
  auto secrets = json::from_json<SecretsMap>(text);
  return secrets ? std::move(*secrets) : SecretsMap{};
}

std::string secrets_file_text(const SecretsMap& secrets) {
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

std::expected<void, std::string> save_secrets_file(const std::filesystem::path& path,
                                                   const SecretsMap& secrets) {
  if (const int e = core::files::make_private_folders(path.parent_path())) return save_failure(e);
  const std::string text = secrets_file_text(secrets);
  std::filesystem::path part = path;
  // "secrets.json" gives "secrets.part" in the same folder, so the rename stays within one file
  // system.
  part.replace_extension(".part");

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (const int e = core::files::replace_file(path, part, bytes, 0600)) return save_failure(e);
  return {};
}

}  // namespace lumivane::app
