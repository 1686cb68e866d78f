#include "core/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files/file_io.h"

namespace lumivane::core::update {

namespace {

std::string system_text(int error) {
  return std::generic_category().message(error);
}

std::string install_failure(int error) {
  return "The new program could not be written: " + system_text(error) + ".";
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("The running program is not known: " + error.message() + ".");
  return path;
}

bool installed_by_package_manager(const std::filesystem::path& executable) {
  const auto text = executable.lexically_normal().string();
  return text.starts_with("/usr/");
}

std::expected<void, std::string> install_executable(const std::filesystem::path& executable,
                                                    const PublicKey& key, const Release& release,
                                                    std::span<const std::uint8_t> bytes) {
  if (auto verified = verify_signature(key, bytes, release.signature, release.version); !verified) {
    return std::unexpected(std::move(verified.error().message));
  }
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0) return std::unexpected(install_failure(errno));
  const mode_t mode = old.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};

  std::filesystem::path part = executable;
  part += ".part";
  // A link left there is removed, not followed.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(install_failure(errno));
  }
  core::files::UniqueFd fd(
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(install_failure(errno));
  int error = core::files::write_all(fd.get(), bytes);
  // The mode given to open() is narrowed by the umask; the old program's bits are meant.
  if (error == 0 && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0) error = fd.close();
  if (error == 0 && ::rename(part.c_str(), executable.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(part.c_str());
    return std::unexpected(install_failure(error));
  }
  // The new program is in place; a failed flush of the folder changes nothing for the run.
  (void)core::files::sync_folder(executable.parent_path());
  return {};
}

std::string restart_program(const std::filesystem::path& executable) {
  // The arguments as the kernel keeps them, each ended by a NUL; without them the
  // program starts with its name alone.
  std::vector<std::uint8_t> cmdline;
  (void)core::files::read_regular_file("/proc/self/cmdline", true, cmdline);
  std::vector<std::string> arguments;
  std::string current;
  for (std::uint8_t byte : cmdline) {
    if (byte == 0) {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (arguments.empty()) arguments.push_back(executable.string());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return "The program could not be started again: " + system_text(errno) + ".";
}

}  // namespace lumivane::core::update
