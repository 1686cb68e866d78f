#pragma once

// The children of this process that the kernel still lists (running, or ended and not
// yet reaped), over all of its threads: what a test checks is left once it is done.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace lumivane::testing {

inline std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

}  // namespace lumivane::testing
