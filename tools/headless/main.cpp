// lumivane-headless: the program without its window. It starts as the program does
// (the same setup, data directory and library), then reads one JSON object per line on
// standard input and writes answers, scheme responses, events and dialogs as JSON lines
// on standard output (app/headless/headless_session.h has the protocol).
//
// The input is a script, carried out as a shell carries out its own: at the end of the
// input every command read is carried out and answered, as a sync line would wait for
// it, except those whose answers wait on others (a service on the network, the user in a
// browser). Then the program ends the state: the work that outlives its command's answer
// (a chat turn, a review, voice) and the commands that wait on others are stopped, each
// answered or ended with its event, and it exits. SIGINT, SIGTERM or SIGHUP (a closed
// terminal) stops everything at once, in the same order but without waiting for the
// script; a second one ends the program at once.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/headless/headless_app.h"
#include "app/headless/headless_session.h"
#include "app/settings/settings.h"
#include "app/top/setup.h"

namespace {

constexpr const char* kUsage =
    "usage: lumivane-headless < commands.jsonl\n"
    "Reads one JSON object per line and writes JSON lines, for example\n"
    "  {\"id\":1,\"cmd\":\"import_paths\",\"args\":{\"paths\":[\"/path/to/dicom\"]}}\n"
    "  {\"id\":2,\"cmd\":\"list_studies\"}\n"
    "  {\"id\":3,\"uri\":\"lumivane://localhost/thumb?series=...\",\"saveTo\":\"thumb.png\"}\n"
    "  {\"dialog\":\"save\",\"answer\":\"/tmp/study.zip\"}\n"
    "  {\"id\":4,\"sync\":true}\n"
    "At the end of the input every command read is carried out, except those that wait\n"
    "on a service or a sign-in, which are stopped; SIGINT, SIGTERM or SIGHUP stops at\n"
    "once, and a second one ends the program at once.\n"
    "The data directory is LUMIVANE_DATA_DIR, else the per-user one.\n";

// The signals that end the program.
sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// The end signals, blocked in every thread (the ones started later inherit the mask;
// child processes are spawned with their own) and read from a descriptor instead.
int block_end_signals() {
  const sigset_t set = end_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// Once a signal has begun the end, the next one ends the program at once: each takes its
// default action again, on this thread, the only one that does not block them.
void end_at_next_signal() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  const sigset_t set = end_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The signal that arrived, when one did within `timeout_ms` (-1: wait for ever), or
// whether standard input has something to read.
struct Ready {
  std::optional<int> signal;
  bool input = false;
};

Ready wait_ready(int signals, bool with_input, int timeout_ms) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  Ready ready;
  const int n = poll(fds, with_input ? 2 : 1, timeout_ms);
  if (n <= 0) return ready;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      ready.signal = static_cast<int>(info.ssi_signo);
  }
  ready.input = with_input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return ready;
}

// Reads the script line by line until its end; answers the signal that stopped it, if one did.
std::optional<int> read_script(int signals, lumivane::app::HeadlessSession& session) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const Ready ready = wait_ready(signals, true, -1);
    if (ready.signal) return ready.signal;
    if (!ready.input) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      session.handle_line(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) session.handle_line(pending);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  lumivane::app::withhold_secret_environment();
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const int signals = block_end_signals();
  if (signals < 0) {
    std::fprintf(stderr, "Lumivane could not start: %s\n", std::strerror(errno));
    return 1;
  }
  lumivane::app::HeadlessApp app;
  auto setup = lumivane::app::setup_application(app, lumivane::app::read_startup_environment());
  if (!setup) {
    std::fprintf(stderr, "Lumivane could not start: %s\n", setup.error().c_str());
    return 1;
  }
  std::optional<int> stopped_by;
  {
    lumivane::app::HeadlessSession session(app, [](std::string_view piece, bool line_ends) {
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      if (!line_ends) return;
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    stopped_by = read_script(signals, session);
    // The script is carried out, unless a signal says to stop at once.
    while (!stopped_by && !session.wait_carried_out(std::chrono::milliseconds(50)))
      stopped_by = wait_ready(signals, false, 0).signal;
    if (stopped_by) end_at_next_signal();
    app.end_state();
    session.wait_idle();
  }
  close(signals);
  return stopped_by ? 128 + *stopped_by : 0;
}
