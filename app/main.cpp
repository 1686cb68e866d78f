// Lumivane. Until the window shell exists the program starts as it will (the setup
// routine: data directory, study library, resource folders, secret store, and the
// start-up line on standard error), says that the window is not built yet, and ends.
// The same program can be driven without a window through lumivane-headless.

#include <cstdio>

#include "app/headless/headless_app.h"
#include "app/top/setup.h"

int main() {
  lumivane::app::HeadlessApp app;
  auto setup = lumivane::app::setup_application(app, lumivane::app::read_startup_environment());
  if (!setup) {
    std::fprintf(stderr, "Lumivane could not start: %s\n", setup.error().c_str());
    return 1;
  }
  std::fputs(
      "Lumivane: the window is not built yet. The program runs without it through\n"
      "lumivane-headless (build/default/tools/headless/lumivane-headless), which reads one\n"
      "JSON command per line on standard input and writes answers and events as JSON\n"
      "lines; run it with --help for the format.\n",
      stderr);
  return 0;
}
