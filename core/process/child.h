#pragma once

// Child processes: started with posix_spawn, never through a shell, with the whole
// environment given by the caller, standard input from /dev/null and both output streams
// appended to one log file. Each leads a process group of its own under a small guard
// process (guard_main.cpp) that ends the whole group, whatever the child started
// included, when the child's owner ends it, when the child itself ends, and when this
// process ends, however it ends (a kill -9 included). No descriptor of this process but
// the log reaches the child.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/failure/failure.h"

namespace lumivane::core::process {

struct Command {
  std::filesystem::path program;   // run as given, never looked up on PATH
  std::vector<std::string> args;   // after the program's own name
  std::vector<std::string> env;    // "NAME=value" entries: the child's whole environment
  std::filesystem::path log_file;  // standard output and error, appended; made 0644 if missing
  std::filesystem::path working_dir{};  // empty: this process's own
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal's number

  bool success() const { return !signalled && code == 0; }
  // "exit code: 3", or "signal: 9".
  std::string text() const;
};

// A running (or ended but not yet reaped) child. Ending the object ends the child's group
// and reaps it, so that no child outlives its owner.
//
// This process's own child is the guard, whose exit status is the child's; the guard
// alone signals the child's group and reaps the child, so no signal ever reaches a
// process that took over an ended child's number.
class Child {
 public:
  // Starts `command` and returns once its program runs. Fails, as `child_failure` words
  // it, with the errno of the step that failed: opening the log, starting the guard, or
  // starting the program (a program that is missing or not executable among them).
  static std::expected<Child, core::Failure> start(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The child's process id, which is also its group's.
  pid_t pid() const { return pid_; }

  // Waits until the child ends, or until `stop` is set (looked at every 50 ms), whichever
  // comes first: the exit status, none when `stop` came first (the child still runs), or
  // why the wait failed.
  std::expected<std::optional<ExitStatus>, core::Failure> wait(const std::atomic<bool>& stop);

  // Whether the child has ended, without waiting: its exit status (the child is then
  // reaped), none while it runs, or why the wait failed.
  std::expected<std::optional<ExitStatus>, core::Failure> poll();

  // Asks the child's whole group to end (SIGTERM), looks every 100 ms, up to `checks`
  // times, whether the child has ended, and then kills the group (SIGKILL) and reaps the
  // child. Does nothing once the child has been reaped.
  void terminate(int checks);

  // Kills the child's whole group and waits for the child to end. Does nothing once the
  // child has been reaped.
  void kill();

 private:
  Child(pid_t guard, pid_t pid, int control);
  void release();

  pid_t guard_ = -1;
  pid_t pid_ = -1;
  int control_ = -1;  // the guard's control socket (guard_main.cpp)
  int pidfd_ = -1;    // wakes the wait as soon as the guard ends; -1 where the kernel lacks it
};

// The failure of a system call of this layer, its message the system's text for `error`:
// storage for a file the system refused (the program or the log missing, or not
// allowed), invalid data for a file that is not a program, too large for a limit of the
// system's (memory, processes, descriptors, the size of the arguments), else internal.
core::Failure child_failure(int error);

// What of this process's environment a child may see, as "NAME=value" entries in their
// order: only the variables that a local engine or installer needs to find its way (the
// search and library paths, home, user, locale, time zone, temporary folder) and those
// of the compute libraries and engines that the children are (CUDA_*, HIP_*, ROCR_*,
// HSA_*, GGML_*, OMP_*, LLAMA_*, TOTALSEG_*). Nothing else is passed on, so that no key,
// token or password of the user's reaches a child that was not given it.
std::vector<std::string> inheritable_environment();

}  // namespace lumivane::core::process
