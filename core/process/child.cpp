#include "core/process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/process/guard_image.h"

extern char** environ;

namespace lumivane::core::process {

namespace {

constexpr int kStopPollMilliseconds = 50;
constexpr int kTerminateCheckMilliseconds = 100;

// The guard's descriptors (guard_main.cpp); every descriptor handed to it is moved to
// kFirstFreeFd or above first, so that placing one never overwrites another.
constexpr int kImageFd = 3;
constexpr int kControlFd = 4;
constexpr int kReportFd = 5;
constexpr int kFirstFreeFd = 6;
// Started through its image's descriptor in the new process (the number is the child's).
constexpr const char* kGuardPath = "/proc/self/fd/3";
constexpr const char* kGuardName = "lumivane-guard";

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// Owns one descriptor for the length of a start.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// `fd`, or a close-on-exec copy of it at kFirstFreeFd or above in its place.
int above_guard_fds(int fd) {
  if (fd < 0 || fd >= kFirstFreeFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// A sealed, executable in-memory file holding the guard: its descriptor, or the errno of
// the step that failed.
std::expected<int, int> make_guard_image() {
  // Kernels before 6.3 refuse the executable flag; their memory files are executable.
  int fd = ::memfd_create(kGuardName, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(kGuardName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(errno);
  Fd image(above_guard_fds(fd));
  if (image.fd < 0) return std::unexpected(errno);
  const std::span<const unsigned char> bytes = guard_image();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(image.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(image.fd, 0500) != 0 ||
      ::fcntl(image.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
          0) {
    return std::unexpected(errno);
  }
  // A file that is open for writing cannot be run: keep a read-only descriptor only.
  const std::string path = "/proc/self/fd/" + std::to_string(image.fd);
  const int read_only = above_guard_fds(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (read_only < 0) return std::unexpected(errno);
  return read_only;
}

// The guard's image, made once for the process; a failure (out of descriptors, say) is
// not kept, so the next start tries again.
std::expected<int, int> guard_image_fd() {
  static std::mutex making;
  static int made = -1;
  std::lock_guard lock(making);
  if (made < 0) {
    auto image = make_guard_image();
    if (!image) return image;
    made = *image;
  }
  return made;
}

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

void reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// What the guard's start report said: the child's pid, and the errno of a failed start.
struct StartReport {
  pid_t pid = -1;
  int error = 0;
};

// Reads the report until the guard and the child have both let go of it: at the child's
// execve, or at its failure.
StartReport read_start_report(int fd) {
  StartReport report;
  std::array<int, 2> record{};
  std::size_t have = 0;
  for (;;) {
    const ssize_t n =
        ::read(fd, reinterpret_cast<char*>(record.data()) + have, sizeof record - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have < sizeof record) continue;
    have = 0;
    if (record[0] == 'P') {
      report.pid = record[1];
    } else if (report.error == 0) {
      report.error = record[1];
    }
  }
  if (report.pid < 0 && report.error == 0) report.error = ECHILD;
  return report;
}

// Whether `entry` is one of the variables a child may see.
bool inheritable(std::string_view entry) {
  static constexpr std::string_view kNames[] = {
      "PATH", "LD_LIBRARY_PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TZ", "TMPDIR"};
  static constexpr std::string_view kPrefixes[] = {"LC_",   "CUDA_", "HIP_",   "ROCR_",    "HSA_",
                                                   "GGML_", "OMP_",  "LLAMA_", "TOTALSEG_"};
  const std::string_view name = entry.substr(0, entry.find('='));
  if (name == "LLAMA_API_KEY") return false;  // the local server's key, a secret
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  for (std::string_view p : kPrefixes) {
    if (name.size() > p.size() && name.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

core::Failure child_failure(int error) {
  using core::FailureKind;
  FailureKind kind = FailureKind::internal;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EIO:
    case ENOSPC:
      kind = FailureKind::storage;
      break;
    case ENOEXEC:
    case ELIBBAD:
      kind = FailureKind::invalid_data;
      break;
    case E2BIG:
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      kind = FailureKind::too_large;
      break;
    default:
      break;
  }
  return {kind, std::generic_category().message(error)};
}

std::string ExitStatus::text() const {
  return (signalled ? "signal: " : "exit code: ") + std::to_string(code);
}

std::expected<Child, core::Failure> Child::start(const Command& command) {
  const auto image = guard_image_fd();
  if (!image) return std::unexpected(child_failure(image.error()));
  Fd log(above_guard_fds(
      ::open(command.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)));
  if (log.fd < 0) return std::unexpected(child_failure(errno));
  int control_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_pair) != 0) {
    return std::unexpected(child_failure(errno));
  }
  Fd control(above_guard_fds(control_pair[0]));
  Fd guard_control(above_guard_fds(control_pair[1]));
  int report_pipe[2];
  if (control.fd < 0 || guard_control.fd < 0 || ::pipe2(report_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(child_failure(errno));
  }
  Fd report(above_guard_fds(report_pipe[0]));
  Fd guard_report(above_guard_fds(report_pipe[1]));
  if (report.fd < 0 || guard_report.fd < 0) return std::unexpected(child_failure(errno));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, log.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, log.fd, 2);
  posix_spawn_file_actions_adddup2(&setup.actions, *image, kImageFd);
  posix_spawn_file_actions_adddup2(&setup.actions, guard_control.fd, kControlFd);
  posix_spawn_file_actions_adddup2(&setup.actions, guard_report.fd, kReportFd);
  // Whatever else this process holds open (sockets, the library, other logs) stays here.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, kFirstFreeFd);
  if (!command.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());
  }

  // The guard gets a group of its own, so that a signal to this process's group (a
  // terminal's interrupt) does not end it before it has ended the child; default signal
  // handling and nothing blocked, whatever this process ignores or blocks for its own
  // threads, which the child inherits from it.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  std::vector<std::string> words{kGuardName, command.program.string()};
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t guard = -1;
  const int rc = ::posix_spawn(&guard, kGuardPath, &setup.actions, &setup.attributes, argv.data(),
                               envp.data());
  guard_control.reset();
  guard_report.reset();
  if (rc != 0) return std::unexpected(child_failure(rc));
  const StartReport started = read_start_report(report.fd);
  if (started.error != 0) {
    control.reset();  // the guard kills what it started, and ends
    reap(guard);
    return std::unexpected(child_failure(started.error));
  }
  return Child(guard, started.pid, control.release());
}

Child::Child(pid_t guard, pid_t pid, int control)
    : guard_(guard), pid_(pid), control_(control), pidfd_(open_pidfd(guard)) {}

Child::Child(Child&& other) noexcept
    : guard_(std::exchange(other.guard_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      control_(std::exchange(other.control_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill();
    guard_ = std::exchange(other.guard_, -1);
    pid_ = std::exchange(other.pid_, -1);
    control_ = std::exchange(other.control_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

Child::~Child() {
  kill();
}

void Child::release() {
  if (control_ >= 0) ::close(control_);
  if (pidfd_ >= 0) ::close(pidfd_);
  control_ = -1;
  pidfd_ = -1;
  guard_ = -1;
  pid_ = -1;
}

std::expected<std::optional<ExitStatus>, core::Failure> Child::wait(const std::atomic<bool>& stop) {
  if (guard_ < 0) return std::unexpected(child_failure(ECHILD));
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(guard_, &raw, WNOHANG);
    if (done == guard_) {
      release();
      return status_of(raw);
    }
    if (done < 0 && errno != EINTR) return std::unexpected(child_failure(errno));
    if (stop.load()) return std::optional<ExitStatus>{};
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, kStopPollMilliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMilliseconds));
    }
  }
}

std::expected<std::optional<ExitStatus>, core::Failure> Child::poll() {
  if (guard_ < 0) return std::unexpected(child_failure(ECHILD));
  int raw = 0;
  pid_t done = -1;
  while ((done = ::waitpid(guard_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) return std::unexpected(child_failure(errno));
  if (done == 0) return std::optional<ExitStatus>{};
  release();
  return status_of(raw);
}

void Child::terminate(int checks) {
  if (guard_ < 0) return;
  const char ask = 't';
  // A guard that has already ended has closed its end: nothing to ask.
  (void)::send(control_, &ask, 1, MSG_NOSIGNAL);
  for (int i = 0; i < checks; ++i) {
    const auto ended = poll();
    if (!ended || *ended) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kTerminateCheckMilliseconds));
  }
  kill();
}

void Child::kill() {
  if (guard_ < 0) return;
  // Closing the control socket is the guard's word to kill the group and end.
  ::close(std::exchange(control_, -1));
  reap(guard_);
  release();
}

std::vector<std::string> inheritable_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (inheritable(*e)) out.emplace_back(*e);
  }
  return out;
}

}  // namespace lumivane::core::process
