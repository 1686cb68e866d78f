// lumivane-headless: the program without its window. It starts as the program does
// (the same setup, data directory and library), then reads one JSON object per line on
// standard input and writes answers, scheme responses, events and dialogs as JSON lines
// on standard output (app/headless/headless_session.h has the protocol). At the end of
// its input it ends the state: every command read is answered (with its result, its own
// stop, or that the program is closing), its background jobs (a chat turn, a review,
// voice, anatomy jobs, an import) are stopped and waited for, then it ends.

#include <cstdio>
#include <cstring>
#include <iostream>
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
    "The data directory is LUMIVANE_DATA_DIR, else the per-user one.\n";

}  // namespace

int main(int argc, char** argv) {
  lumivane::app::withhold_secret_environment();
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  lumivane::app::HeadlessApp app;
  auto setup = lumivane::app::setup_application(app, lumivane::app::read_startup_environment());
  if (!setup) {
    std::fprintf(stderr, "Lumivane could not start: %s\n", setup.error().c_str());
    return 1;
  }
  {
    lumivane::app::HeadlessSession session(app, [](std::string_view piece, bool line_ends) {
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      if (!line_ends) return;
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    std::string line;
    while (std::getline(std::cin, line)) session.handle_line(line);
    // Whoever drove the program has gone: nothing waits for what it started.
    app.end_state();
    session.wait_idle();
  }
  return 0;
}
