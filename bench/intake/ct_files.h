#pragma once

// The CT images that the benchmarks read: COUNT files of 512 × 512 16-bit pixels written
// by make_ct_files.sh (DCMTK's dump2dcm) into a fresh temporary folder, removed with it.
// The including program defines LUMIVANE_MAKE_CT_FILES and LUMIVANE_DUMP2DCM.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace lumivane::bench {

// The number of files asked for: a first argument that is not an option, taken off the
// arguments, else 300.
inline int take_count_argument(int& argc, char**& argv) {
  if (argc < 2 || argv[1][0] == '-') return 300;
  const int count = std::atoi(argv[1]);
  --argc;
  ++argv;
  return count;
}

class CtFiles {
 public:
  // Writes the files of `size` × `size` pixels; `ok()` says whether that worked.
  explicit CtFiles(int count, int size = 512) {
    char pattern[] = "/tmp/lumivane-ct-files-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    const std::string script = LUMIVANE_MAKE_CT_FILES, dump2dcm = LUMIVANE_DUMP2DCM,
                      folder = folder_.string(), n = std::to_string(count),
                      side = std::to_string(size);
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(dump2dcm.c_str()),
                    const_cast<char*>(folder.c_str()), const_cast<char*>(n.c_str()),
                    const_cast<char*>(side.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    ok_ = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  CtFiles(const CtFiles&) = delete;
  CtFiles& operator=(const CtFiles&) = delete;
  ~CtFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool ok() const { return ok_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace lumivane::bench
