// The guard that stands between this program and each child process it starts
// (child.h). The kernel's parent-death signal reaches only a direct child, and only when
// the thread that started it ends, so a child's own children would outlive a kill -9 of
// the program; the guard outlives the program instead and ends the whole group.
//
// It is started with the child's program and arguments after its own name, in a process
// group of its own, with these descriptors besides the standard three:
//   3  its own image (closed at once);
//   4  the control socket: the byte 't' asks the child's group to end (SIGTERM), and the
//      end of the stream, when the owner ends the child or the program ends however it
//      ends, kills the group (SIGKILL);
//   5  the start report: records of two ints, {'P', pid} once the child is forked, then,
//      should it fail, {'E', errno} of its execve or {'F', errno} of the fork.
// The child leads a process group of its own. The guard alone reaps it, so the group's
// id cannot pass to another process while the guard may still signal it; once the child
// has ended, what it left in its group is killed, and the guard exits as the child did
// (its exit code, or its signal). A descendant may leave the group (setsid), so the guard
// is also a child subreaper: whatever the child leaves behind becomes the guard's own
// child as its parent ends, and the guard kills and reaps every one before it exits.
// Only the C library is used.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kImageFd = 3;
constexpr int kControlFd = 4;
constexpr int kReportFd = 5;
// How often the child is looked at where the kernel has no process descriptors.
constexpr int kPollMilliseconds = 50;

void report(int kind, int value) {
  const int record[2] = {kind, value};
  (void)!::write(kReportFd, record, sizeof record);
}

// Ends this process as `status` says the child ended.
[[noreturn]] void exit_as(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // A core dump, if any, was the child's to write.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Sends SIGKILL to each child of this (single-threaded) process, as the kernel lists them.
void kill_children() {
  char path[64];
  const int length = ::snprintf(path, sizeof path, "/proc/self/task/%d/children", ::getpid());
  if (length <= 0) return;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  long pid = 0;
  bool digits = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        digits = true;
      } else {
        if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
}

// Kills and reaps every descendant, the child among them, and exits as the child ended.
// Each one that ends hands its own children to the guard, so the rounds go on until the
// guard has none left. Killing an unreaped child is harmless: its pid is not reused yet.
[[noreturn]] void end_all_and_exit(pid_t child) {
  ::kill(-child, SIGKILL);
  int child_status = 0;
  for (;;) {
    kill_children();
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing is left
    }
    if (ended == child) child_status = status;
  }
  exit_as(child_status);
}

bool ended(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

}  // namespace

int main(int argc, char** argv) {
  ::close(kImageFd);
  // Started through its image's descriptor, it would otherwise be listed as "3".
  ::prctl(PR_SET_NAME, "lumivane-guard");
  if (argc < 2) return 127;
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  // Before the fork, so that nothing the child starts can escape to init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t child = ::fork();
  if (child < 0) {
    report('F', errno);
    return 127;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    ::execv(argv[1], argv + 1);
    report('E', errno);
    ::_exit(127);
  }
  // On both sides, so that the group exists before either goes on.
  ::setpgid(child, child);
  report('P', child);
  ::close(kReportFd);

#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
#else
  const int pidfd = -1;
#endif
  for (;;) {
    pollfd watched[2] = {{kControlFd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = ::poll(watched, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : kPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ended(child)) end_all_and_exit(child);
    if (ready <= 0 || watched[0].revents == 0) continue;
    char byte = 0;
    const ssize_t got = ::read(kControlFd, &byte, 1);
    if (got == 1) {
      if (byte == 't') ::kill(-child, SIGTERM);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // the owner has let go of the child, or has ended
  }
  end_all_and_exit(child);
}
