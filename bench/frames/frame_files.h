#pragma once

// The benchmarks' CT slice in every transfer syntax: make_frame_files.sh writes the files
// into a temporary folder, they are read into memory, and the folder is removed.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace lumivane::bench {

// The bytes of NAME.dcm for each name, in order; none when the files cannot be made.
inline std::optional<std::vector<std::vector<std::uint8_t>>> make_frame_files(
    std::span<const char* const> names) {
  char pattern[] = "/tmp/lumivane-frame-files-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::nullopt;
  const std::filesystem::path folder = pattern;
  const std::string script = LUMIVANE_MAKE_FRAME_FILES;
  char* argv[] = {const_cast<char*>(script.c_str()), pattern, nullptr};
  pid_t pid = 0;
  int status = 0;
  std::optional<std::vector<std::vector<std::uint8_t>>> files;
  if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) == 0 &&
      waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    files.emplace();
    for (const char* name : names) {
      std::ifstream in(folder / (std::string(name) + ".dcm"), std::ios::binary);
      files->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::filesystem::remove_all(folder);
  return files;
}

}  // namespace lumivane::bench
