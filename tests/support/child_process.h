#pragma once

// Programs that tests start: found on PATH, given their arguments directly (no shell),
// standard input and output as the caller wires them, standard error discarded. Pipes
// handed to a child must be made close-on-exec (pipe2 with O_CLOEXEC), or the child also
// holds the caller's end and never sees the end of its input.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumivane::testing {

struct ChildIo {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: /dev/null
};

// Starts the program; answers its process id, or none when it could not start.
inline std::optional<pid_t> start_program(const std::vector<std::string>& argv, ChildIo io = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (io.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, io.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (io.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, io.stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

// Waits for the program to end; answers its exit status, or -1.
inline int wait_program(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program to its end; true when it exited with 0.
inline bool run_program(const std::vector<std::string>& argv) {
  const auto pid = start_program(argv);
  return pid && wait_program(*pid) == 0;
}

// Whether the process has ended (or is a zombie that its new parent has not reaped yet),
// waiting up to two seconds for a kill to take effect.
inline bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    // Read with plain calls: a process that ends between the open and the read fails the
    // read (ESRCH), which a stream would throw as an error instead of telling it gone.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) return true;
    if (std::string_view(stat, static_cast<std::size_t>(got)).find(") Z ") !=
        std::string_view::npos) {
      return true;
    }
    ::usleep(10'000);
  }
  return false;
}

// Starts the program, kills it (SIGKILL) once `wait` has passed and reaps it: the other
// half of a test that a kill at any moment must leave nothing behind. False when it
// could not start.
inline bool kill_after(const std::vector<std::string>& argv, std::chrono::microseconds wait) {
  const auto pid = start_program(argv);
  if (!pid) return false;
  std::this_thread::sleep_for(wait);
  ::kill(*pid, SIGKILL);
  wait_program(*pid);
  return true;
}

// Ends a program this test started.
inline void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  wait_program(pid);
}

// The port that a test server writes to `port_file` once it listens (waiting up to ten
// seconds for the file to appear); 0 when none came.
inline int read_port_file(const std::string& port_file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(port_file);
    int port = 0;
    if (in >> port && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace lumivane::testing
