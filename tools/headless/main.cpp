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
//
// The script is read no further ahead than a bounded number of unanswered commands, and
// a line past the longest one read is answered with an error line and skipped
// (app/headless/script_lines.h has the limits).

#include <fcntl.h>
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
#include <vector>

#include "app/headless/headless_app.h"
#include "app/headless/headless_session.h"
#include "app/headless/script_lines.h"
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

// Hands the line to the session once fewer commands than the limit wait for their
// answers; answers the signal that came meanwhile, if one did.
std::optional<int> take_line(int signals, lumivane::app::HeadlessSession& session,
                             const lumivane::app::ScriptLine& line) {
  while (!session.wait_for_room(std::chrono::milliseconds(50)))
    if (const auto signal = wait_ready(signals, false, 0).signal) return signal;
  if (line.too_long) {
    session.refuse_line(lumivane::app::too_long_line_message());
  } else {
    session.handle_line(line.text);
  }
  return std::nullopt;
}

// Reads the script line by line until its end; answers the signal that stopped it, if one did.
std::optional<int> read_script(int signals, lumivane::app::HeadlessSession& session) {
  lumivane::app::ScriptLines lines;
  std::vector<char> buffer(lumivane::app::ScriptLimits::kReadBytes);
  for (;;) {
    while (const auto line = lines.next())
      if (const auto signal = take_line(signals, session, *line)) return signal;
    const Ready ready = wait_ready(signals, true, -1);
    if (ready.signal) return ready.signal;
    if (!ready.input) continue;
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  if (const auto last = lines.finish()) return take_line(signals, session, *last);
  return std::nullopt;
}

// Standard input, output and error are the descriptors 0 to 2 before anything else
// opens one, which would otherwise take a closed one's number: the signal descriptor
// read as the script, a file the program writes written to as its log. Closed input is
// an empty script and closed error a dropped log, so /dev/null stands in for them; with
// output closed no answer could be given, and the program does not start. False then.
bool keep_standard_descriptors() {
  bool output_open = true;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_open = false;
    // The lowest free number: this one, since those below it are open by now.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      std::fprintf(stderr, "Lumivane could not start: /dev/null: %s\n", std::strerror(errno));
      return false;
    }
  }
  if (!output_open) {
    std::fputs(
        "Lumivane could not start: standard output is closed, so no answer could be "
        "written.\n",
        stderr);
  }
  return output_open;
}

}  // namespace

int main(int argc, char** argv) {
  if (!keep_standard_descriptors()) return 1;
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
