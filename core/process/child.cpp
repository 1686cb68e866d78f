#include "core/process/child.h"

#include "core/process/lasting_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

namespace lumivane::core::process {

namespace {

constexpr int kStopPollMilliseconds = 50;
constexpr int kTerminateCheckMilliseconds = 100;
// util-linux's setpriv, part of every Debian system.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

ExitStatus status_of(int raw) {
  if (WIFSIGNALED(raw)) return {true, WTERMSIG(raw)};
  return {false, WIFEXITED(raw) ? WEXITSTATUS(raw) : 0};
}

}  // namespace

std::string ExitStatus::text() const {
  return (signalled ? "signal: " : "exit code: ") + std::to_string(code);
}

std::expected<Child, int> Child::start(const Command& command) {
  const int log = ::open(command.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return std::unexpected(errno);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, log, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, log, 2);
  // Whatever this process holds open (sockets, the library, other logs) stays here.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Its own group, default signal handling and nothing blocked, whatever this process
  // ignores or blocks for its own threads.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  if (!command.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());
  }

  const std::string program = command.program.string();
  std::vector<std::string> words;
  const bool guarded = command.end_with_parent && ::access(kSetpriv, X_OK) == 0;
  if (guarded) {
    // setpriv sets the parent-death signal and then becomes the program, so a program
    // that cannot run must be found out here, where its errno can still be told.
    if (::access(program.c_str(), X_OK) != 0) {
      const int error = errno;
      ::close(log);
      return std::unexpected(error);
    }
    words = {kSetpriv, "--pdeathsig", "KILL", "--"};
  }
  words.push_back(program);
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  const auto spawn = [&] {
    rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
  };
  if (guarded) {
    run_on_lasting_thread(spawn);
  } else {
    spawn();
  }
  ::close(log);
  if (rc != 0) return std::unexpected(rc);
  return Child(pid);
}

Child::Child(pid_t pid) : pid_(pid), pidfd_(open_pidfd(pid)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

Child::~Child() {
  kill();
}

void Child::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

std::expected<std::optional<ExitStatus>, int> Child::wait(const std::atomic<bool>& stop) {
  if (pid_ < 0) return std::unexpected(ECHILD);
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      release();
      return status_of(raw);
    }
    if (done < 0 && errno != EINTR) return std::unexpected(errno);
    if (stop.load()) return std::optional<ExitStatus>{};
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, kStopPollMilliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMilliseconds));
    }
  }
}

std::expected<std::optional<ExitStatus>, int> Child::poll() {
  if (pid_ < 0) return std::unexpected(ECHILD);
  int raw = 0;
  pid_t done = -1;
  while ((done = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) return std::unexpected(errno);
  if (done == 0) return std::optional<ExitStatus>{};
  release();
  return status_of(raw);
}

void Child::terminate(int checks) {
  if (pid_ < 0) return;
  const pid_t group = pid_;
  ::kill(-group, SIGTERM);
  ::kill(group, SIGTERM);
  for (int i = 0; i < checks; ++i) {
    const auto ended = poll();
    if (!ended || *ended) {
      // The leader has gone; what it started in its group goes with it.
      if (ended) ::kill(-group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTerminateCheckMilliseconds));
  }
  kill();
}

void Child::kill() {
  if (pid_ < 0) return;
  // The group first, so that grandchildren go too; the child itself in case it has left
  // its group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  release();
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace lumivane::core::process
